#include "displaysession.h"
#include "quorlinbackend.h"
#include "settingsstore.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// The real program, started as a user would, on a private X display with a tray.
class TestQuorlinProgram : public QObject
{
    Q_OBJECT

    QTemporaryDir m_temp; // the programs' temporary and runtime folder: lock, socket, OpenVPN files
    QString m_program;

    QProcessEnvironment environment(const QuorlinBackend &backend)
    {
        QProcessEnvironment env = backend.settings.environment();
        env.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("TMPDIR"), m_temp.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_temp.path()); // its own single instance
        env.insert(QStringLiteral("MARVESSA_FIRESTORE_URL"), backend.service.baseUrl());
        return env;
    }

    bool startFirst(QProcess &first, QuorlinBackend &backend)
    {
        first.setProcessEnvironment(environment(backend));
        first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        first.start(m_program, QStringList());
        if (!first.waitForStarted(10000))
            return false;
        // Up and running once the splash page has asked for the bootstrap.
        QDeadlineTimer deadline(30000);
        while (backend.requestsTo("GET", QuorlinBackend::firestorePath()) == 0) {
            if (deadline.hasExpired() || first.state() != QProcess::Running)
                return false;
            QTest::qWait(50);
        }
        return true;
    }

    static void stop(QProcess &process)
    {
        process.kill();
        process.waitForFinished(10000);
    }

    static bool xdotool(const QStringList &arguments, QByteArray *output = nullptr)
    {
        QProcess tool;
        tool.start(QStringLiteral("xdotool"), arguments);
        if (!tool.waitForFinished(20000) || tool.exitCode() != 0)
            return false;
        if (output)
            *output = tool.readAllStandardOutput();
        return true;
    }

    // Right click on the tray icon, then pick the menu entry by keyboard (0 = "Quit").
    static bool chooseTrayEntry(int index)
    {
        QByteArray shell;
        if (!xdotool({"search", "--name", "^panel$", "getwindowgeometry", "--shell"}, &shell))
            return false;
        QMap<QByteArray, int> geometry;
        for (const QByteArray &line : shell.split('\n')) {
            const int equals = line.indexOf('=');
            if (equals > 0)
                geometry[line.left(equals)] = line.mid(equals + 1).toInt();
        }
        const int x = geometry.value("X") + geometry.value("WIDTH") / 2;
        const int y = geometry.value("Y") + geometry.value("HEIGHT") / 2;
        QStringList keys{"key", "--delay", "150"};
        for (int i = 0; i <= index; ++i)
            keys << QStringLiteral("Down");
        keys << QStringLiteral("Return");
        return xdotool({"mousemove", "--sync", QString::number(x), QString::number(y), "click", "3", "sleep", "1"})
            && xdotool(keys);
    }

    // OpenVPN processes started for our programs (their configuration sits in our temp folder).
    int countOpenVpn() const
    {
        QProcess pgrep;
        pgrep.start(QStringLiteral("pgrep"), {"-f", "openvpn.*" + m_temp.path()});
        pgrep.waitForFinished(10000);
        return pgrep.readAllStandardOutput().count('\n');
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_temp.isValid());
        m_program = QCoreApplication::applicationDirPath() + QStringLiteral("/quorlin");
        QVERIFY(QFile::exists(m_program));
    }

    void secondStartWakesTheFirst_data()
    {
        QTest::addColumn<bool>("firstAnswers");
        QTest::newRow("first answers") << true;
        QTest::newRow("first frozen") << false;
    }

    void secondStartWakesTheFirst()
    {
        QFETCH(bool, firstAnswers);
        QuorlinBackend backend;
        QVERIFY(backend.start());
        backend.serveBootstrap();
        QProcess first;
        QVERIFY(startFirst(first, backend));
        if (!firstAnswers)
            ::kill(pid_t(first.processId()), SIGSTOP);

        QProcess second;
        second.setProcessEnvironment(environment(backend));
        second.start(m_program, QStringList());
        const bool finished = second.waitForFinished(60000);
        if (!firstAnswers)
            ::kill(pid_t(first.processId()), SIGCONT);
        QVERIFY(finished);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        // The second start never reached its own splash page.
        QCOMPARE(backend.requestsTo("GET", QuorlinBackend::firestorePath()), 1);
        QCOMPARE(first.state(), QProcess::Running);
        stop(first);
    }

    // Tray Connect starts an attempt; Quit during it ends the program at once and
    // takes OpenVPN with it.
    void quitDuringAnAttemptLeavesNoOpenVpn()
    {
        QuorlinBackend backend;
        QVERIFY(backend.start());
        backend.serveBootstrap();
        backend.serveServerCheck(QStringLiteral("success"), QString());
        SettingsStore::setIsLoggedIn(true);
        SettingsStore::setActiveServerID(7);
        SettingsStore::setUsername(QStringLiteral("alex"));
        SettingsStore::setPassword(QStringLiteral("secret"));
        // Nothing answers on port 9: OpenVPN keeps trying, the attempt stays open.
        SettingsStore::setIPBundle(QString::fromUtf8(
            QJsonDocument(QJsonArray{QuorlinBackend::server(7, "dev null\nremote 127.0.0.1 9\nproto udp\nnobind\n")})
                .toJson()));

        QProcess program;
        QVERIFY(startFirst(program, backend));
        QTest::qWait(1000); // the tray host embeds the icon

        QVERIFY(chooseTrayEntry(1)); // "Connect"
        QTRY_COMPARE_WITH_TIMEOUT(backend.requestsTo("POST", "/servers/connection"), 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(countOpenVpn(), 1, 30000);

        QVERIFY(chooseTrayEntry(0)); // "Quit"
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(countOpenVpn(), 0, 20000);
    }
};

DISPLAY_SESSION_TEST_MAIN(TestQuorlinProgram)
#include "tst_quorlin_program.moc"
