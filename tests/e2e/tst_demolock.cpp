// tools/demo/run.sh started while another run is alive: the second is refused
// and the first keeps its folders and logs; once the first has ended the
// build folder is free again.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>

class TestDemoLock : public QObject
{
    Q_OBJECT

    QTemporaryDir m_build; // a build folder of the test's own: bin/ links to the real programs

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BUILD_DIR"), m_build.path());
        env.insert(QStringLiteral("DEMO_SKIP_SETUP"), QStringLiteral("1"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("SUDO_UID"));
        return env;
    }

    void startDemo(QProcess &run) const
    {
        run.setProcessEnvironment(environment());
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QStringLiteral("bash"), {QStringLiteral(SOURCE_DIR "/tools/demo/run.sh"), QStringLiteral("quorlin")});
    }

    static qint64 size(const QString &path) { return QFileInfo(path).size(); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_build.isValid());
        // The program runs as a throw-away uid that must reach it.
        QVERIFY(::chmod(QFile::encodeName(m_build.path()).constData(), 0755) == 0);
        const QString bin = QCoreApplication::applicationDirPath();
        QVERIFY(QDir(m_build.path()).mkdir(QStringLiteral("bin")));
        for (const char *program : {"quorlin", "demo_service", "marvessa-vpn-service"}) {
            const QString name = QString::fromLatin1(program);
            QVERIFY2(QFile::exists(bin + '/' + name), program);
            QVERIFY(QFile::link(bin + '/' + name, m_build.filePath("bin/" + name)));
        }
        for (const char *tool : {"Xvfb", "trayer", "setpriv", "flock"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                QSKIP(tool);
        }
    }

    void secondRunIsRefused()
    {
        QProcess first;
        startDemo(first);
        QVERIFY(first.waitForStarted());
        const QString state = m_build.filePath(QStringLiteral("demo"));
        QByteArray said;
        QElapsedTimer clock;
        clock.start();
        while (!said.contains("Program log:") && clock.elapsed() < 90000 && first.state() == QProcess::Running) {
            first.waitForReadyRead(500);
            said += first.readAll();
        }
        QVERIFY2(said.contains("Program log:"), said.constData());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(state + "/config").isDir(), 10000);
        // Something of the first run's own, as the program would leave it.
        QFile marker(state + "/config/marker");
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        QTRY_VERIFY_WITH_TIMEOUT(size(state + "/service.log") > 0, 10000);
        const qint64 logged = size(state + "/service.log");

        QProcess second;
        startDemo(second);
        QVERIFY(second.waitForFinished(30000));
        const QByteArray answer = second.readAll();
        QCOMPARE(second.exitCode(), 1);
        QVERIFY2(answer.contains("Another demo run is alive"), answer.constData());
        QVERIFY2(answer.contains(QString::number(first.processId()).toUtf8()), answer.constData());

        QVERIFY(QFile::exists(state + "/config/marker"));
        QVERIFY(size(state + "/service.log") >= logged);
        QCOMPARE(first.state(), QProcess::Running);

        // The first run ends (its namespace's first process goes, and with it
        // everything the run started); the lock goes with it.
        const qint64 pid = first.processId();
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
        QVERIFY(children.open(QIODevice::ReadOnly));
        const QList<QByteArray> inside = children.readAll().simplified().split(' ');
        QCOMPARE(inside.size(), 1);
        QVERIFY(::kill(pid_t(inside.first().toLongLong()), SIGKILL) == 0);
        QVERIFY(first.waitForFinished(30000));
        QProcess probe;
        probe.start(QStringLiteral("flock"), {QStringLiteral("-n"), m_build.filePath(QStringLiteral("demo.lock")),
                                              QStringLiteral("true")});
        QVERIFY(probe.waitForFinished(10000));
        QCOMPARE(probe.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestDemoLock)
#include "tst_demolock.moc"
