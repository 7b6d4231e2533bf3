#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>

// Two real processes share one instance name; the test plays the user starting
// the program a second time.
class TestSingleInstance : public QObject
{
    Q_OBJECT

    QString m_peer;
    QString m_name;
    int m_run = 0;

    QString freshName() { return m_name + QString::number(++m_run); }

    // Starts a first instance and waits until it listens.
    bool startFirst(QProcess &first, const QString &name, const QString &mode)
    {
        first.setProgram(m_peer);
        first.setArguments({name, mode, QStringLiteral("0")});
        first.start();
        if (!first.waitForStarted(10000))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (!first.readAllStandardOutput().contains("ready")) {
            if (clock.elapsed() > 20000 || first.state() != QProcess::Running)
                return false;
            first.waitForReadyRead(200);
        }
        return true;
    }

    // Runs a second start to its end; returns its exit code and output.
    int runSecond(const QString &name, int timeout, QByteArray *output, qint64 *elapsed = nullptr)
    {
        QProcess second;
        QElapsedTimer clock;
        clock.start();
        second.start(m_peer, {name, QStringLiteral("second"), QString::number(timeout)});
        if (!second.waitForFinished(60000))
            return -1;
        if (elapsed)
            *elapsed = clock.elapsed();
        *output = second.readAllStandardOutput();
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }

    static void stop(QProcess &process)
    {
        process.kill();
        process.waitForFinished(10000);
    }

private slots:
    void initTestCase()
    {
        m_peer = QCoreApplication::applicationDirPath() + QStringLiteral("/singleinstance_peer");
        QVERIFY(QFile::exists(m_peer));
        m_name = QStringLiteral("SingleInstanceTest%1-").arg(QCoreApplication::applicationPid());
    }

    void cleanupTestCase()
    {
        // Lock files and sockets of the killed owners.
        QDir temp(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
        for (const QString &file : temp.entryList({QStringLiteral("*") + m_name + QStringLiteral("*")}, QDir::Files | QDir::System))
            temp.remove(file);
    }

    void secondStartWakesFirst_data()
    {
        QTest::addColumn<QString>("firstMode");
        QTest::newRow("hidden in the tray") << "hidden";
        QTest::newRow("minimised") << "minimised";
    }

    void secondStartWakesFirst()
    {
        QFETCH(QString, firstMode);
        const QString name = freshName();
        QProcess first;
        QVERIFY(startFirst(first, name, firstMode));

        QByteArray output;
        QCOMPARE(runSecond(name, 5000, &output), 0);
        QCOMPARE(output.trimmed(), QByteArray("sent 1"));

        QByteArray report;
        QTRY_VERIFY_WITH_TIMEOUT((report += first.readAllStandardOutput()).contains('\n'), 20000);
        QCOMPARE(report.trimmed(), QByteArray("message Wake up! visible=1 minimised=0"));
        QCOMPARE(first.state(), QProcess::Running);
        stop(first);
    }

    void secondStartExitsWhenFirstDoesNotAnswer()
    {
        const QString name = freshName();
        QProcess first;
        QVERIFY(startFirst(first, name, QStringLiteral("hidden")));
        ::kill(pid_t(first.processId()), SIGSTOP);

        QByteArray output;
        qint64 elapsed = 0;
        const int code = runSecond(name, 1500, &output, &elapsed);
        ::kill(pid_t(first.processId()), SIGCONT);
        QCOMPARE(code, 0);
        QCOMPARE(output.trimmed(), QByteArray("sent 0"));
        QVERIFY2(elapsed >= 1400, qPrintable(QString::number(elapsed)));
        stop(first);
    }

    void crashedFirstLeavesNoOwner()
    {
        const QString name = freshName();
        QProcess first;
        QVERIFY(startFirst(first, name, QStringLiteral("hidden")));
        stop(first); // SIGKILL: lock file and socket stay behind

        QProcess next;
        QVERIFY(startFirst(next, name, QStringLiteral("hidden")));
        QByteArray output;
        QCOMPARE(runSecond(name, 5000, &output), 0);
        QCOMPARE(output.trimmed(), QByteArray("sent 1"));
        stop(next);
    }

    void otherNameIsAnotherInstance()
    {
        QProcess first;
        QVERIFY(startFirst(first, freshName(), QStringLiteral("hidden")));
        QByteArray output;
        QCOMPARE(runSecond(freshName(), 1000, &output), 3);
        QCOMPARE(output.trimmed(), QByteArray("alone"));
        stop(first);
    }
};

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
