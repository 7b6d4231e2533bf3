/*
 * Checks what prepareApplication sets up at startup: the OpenGL integration variable, the
 * application name and a timestamped log-line format. The first test also checks that
 * forgetOpenGlChoice restores the user's own variable.
 */
#include "startup.h"

#include <QRegularExpression>
#include <QtTest>

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void openGlStaysOffUnlessAsked_data()
    {
        QTest::addColumn<QByteArray>("given");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("unset") << QByteArray() << QByteArray("none");
        QTest::newRow("asked for") << QByteArray("xcb_glx") << QByteArray("xcb_glx");
    }

    // prepareApplication sets the variable to "none" only when it is unset and leaves a value the
    // user chose alone.
    void openGlStaysOffUnlessAsked()
    {
        QFETCH(QByteArray, given);
        QFETCH(QByteArray, expected);
        if (given.isNull())
            qunsetenv("QT_XCB_GL_INTEGRATION");
        else
            qputenv("QT_XCB_GL_INTEGRATION", given);
        prepareApplication(QStringLiteral("Quorlin"), QStringLiteral("1.0.0"));
        // The variable is read back right away, since prepareApplication changes the process
        // environment directly.
        QCOMPARE(qgetenv("QT_XCB_GL_INTEGRATION"), expected);
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Quorlin"));
        // Programs we start later (browser, mail) get the user's own setting back.
        forgetOpenGlChoice();
        // An unset variable reads back as an empty array, which compares equal to the null "given"
        // of the first row.
        QCOMPARE(qgetenv("QT_XCB_GL_INTEGRATION"), given);
    }

    // What users send to support: each line says when, to the millisecond.
    void logLinesCarryTheTime_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("level");
        QTest::newRow("debug") << int(QtDebugMsg) << "debug";
        QTest::newRow("warning") << int(QtWarningMsg) << "warning";
        QTest::newRow("critical") << int(QtCriticalMsg) << "critical";
    }

    void logLinesCarryTheTime()
    {
        QFETCH(int, type);
        QFETCH(QString, level);
        // QT_MESSAGE_PATTERN would override any pattern set in code, so it is cleared to test the
        // program's own format.
        qunsetenv("QT_MESSAGE_PATTERN");
        prepareApplication(QStringLiteral("Quorlin"), QStringLiteral("1.0.0"));
        // The handler must be a capture-less lambda to convert to QtMessageHandler, so the result
        // goes to a static.
        static QString line;
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType kind, const QMessageLogContext &context, const QString &text) {
                line = qFormatLogMessage(kind, context, text);
            });
        const QDateTime before = QDateTime::currentDateTime();
        const char text[] = "Tunnel Service Unavailable";
        if (type == QtDebugMsg)
            qDebug("%s", text);
        else if (type == QtWarningMsg)
            qWarning("%s", text);
        else
            qCritical("%s", text);
        // The old handler is restored before the checks, so later messages do not overwrite line.
        qInstallMessageHandler(previous);

        const QRegularExpression format(
            QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}) \\S+ (\\w+): (.*)$"));
        const QRegularExpressionMatch match = format.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        const QDateTime stamped = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        QVERIFY(stamped.isValid());
        // Two seconds of tolerance allows for a slow machine while still catching a wrong or
        // missing clock value.
        QVERIFY2(qAbs(stamped.msecsTo(before)) < 2000, qPrintable(line));
        QCOMPARE(match.captured(2), level);
        QCOMPARE(match.captured(3), QString::fromLatin1(text));
    }
};

QTEST_APPLESS_MAIN(TestStartup)
#include "tst_startup.moc"
