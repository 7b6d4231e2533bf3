#include "startup.h"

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

    void openGlStaysOffUnlessAsked()
    {
        QFETCH(QByteArray, given);
        QFETCH(QByteArray, expected);
        if (given.isNull())
            qunsetenv("QT_XCB_GL_INTEGRATION");
        else
            qputenv("QT_XCB_GL_INTEGRATION", given);
        prepareApplication(QStringLiteral("Quorlin"), QStringLiteral("1.0.0"));
        QCOMPARE(qgetenv("QT_XCB_GL_INTEGRATION"), expected);
        QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Quorlin"));
        // Programs we start later (browser, mail) get the user's own setting back.
        forgetOpenGlChoice();
        QCOMPARE(qgetenv("QT_XCB_GL_INTEGRATION"), given);
    }
};

QTEST_APPLESS_MAIN(TestStartup)
#include "tst_startup.moc"
