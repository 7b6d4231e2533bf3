#include "connectguard.h"
#include "links.h"
#include "status.h"
#include "vpnconnection.h"

#include <QDesktopServices>
#include <QtTest>

// Pieces both programs' windows share.
class TestSharedWidgets : public QObject
{
    Q_OBJECT

    QList<QUrl> m_opened;

public slots:
    void handleUrl(const QUrl &url) { m_opened << url; }

private slots:
    void initTestCase()
    {
        for (const char *scheme : {"http", "https", "file", "mailto", "javascript", "ftp"})
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "handleUrl");
    }

    void cleanupTestCase()
    {
        for (const char *scheme : {"http", "https", "file", "mailto", "javascript", "ftp"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }

    void init() { m_opened.clear(); }

    void onlyAllowedSchemesOpen_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QStringList>("schemes"); // empty: the default
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://example.com/help" << QStringList() << true;
        QTest::newRow("http, upper case") << "HTTP://example.com" << QStringList() << true;
        QTest::newRow("file") << "file:///etc/passwd" << QStringList() << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << QStringList() << false;
        QTest::newRow("ftp") << "ftp://example.com/x" << QStringList() << false;
        QTest::newRow("empty") << "" << QStringList() << false;
        QTest::newRow("no scheme") << "example.com" << QStringList() << false;
        QTest::newRow("mailto refused by default") << "mailto:?to=a@b.c" << QStringList() << false;
        QTest::newRow("mailto when asked for") << "mailto:?to=a@b.c" << QStringList{"mailto"} << true;
    }

    void onlyAllowedSchemesOpen()
    {
        QFETCH(QString, link);
        QFETCH(QStringList, schemes);
        QFETCH(bool, opens);
        if (!opens)
            QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("Link Not Opened: ") + link));
        const bool result = schemes.isEmpty() ? openLink(link) : openLink(link, schemes);
        QCOMPARE(result, opens);
        QCOMPARE(m_opened.size(), opens ? 1 : 0);
        if (opens)
            QCOMPARE(m_opened.first(), QUrl(link, QUrl::TolerantMode));
    }

    void guardIgnoresPressesWhileBusy()
    {
        ConnectGuard &guard = ConnectGuard::instance();
        auto status = [](Status s) { emit VPNConnection::instance()->statusChanged(s); };
        int runs = 0;
        auto start = [&] { ++runs; };

        QVERIFY(!guard.busy());
        // A press arriving while the first start still waits (nested event loop).
        bool nested = true;
        QVERIFY(guard.run([&] {
            ++runs;
            nested = guard.run(start);
        }));
        QVERIFY(!nested);
        QCOMPARE(runs, 1);

        // The controller's attempt or tunnel exists from Connecting until Disconnected.
        for (Status busyStatus : {Connecting, Connected}) {
            status(busyStatus);
            QVERIFY(guard.busy());
            QVERIFY(!guard.run(start));
        }
        status(Disconnected);
        QVERIFY(!guard.busy());
        QVERIFY(guard.run(start));
        QCOMPARE(runs, 2);
    }
};

QTEST_MAIN(TestSharedWidgets)
#include "tst_sharedwidgets.moc"
