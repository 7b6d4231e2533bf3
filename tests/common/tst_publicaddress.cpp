// The public address label when the lookup fails, in a network namespace of
// the test's own (only `lo` up, so a documentation address has no route):
// the programs' words instead of the toolkit's, and a new lookup once the
// network is back.
#include "fakehttpservice.h"
#include "publicaddresslabel.h"
#include "requestdiscipline.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QTcpServer>
#include <QtTest>

class TestPublicAddress : public QObject
{
    Q_OBJECT

    FakeHttpService m_service;

private slots:
    void initTestCase() { QVERIFY(m_service.start()); }

    void cleanup()
    {
        setTransferTimeoutForTesting(0);
        m_service.clearRoutes();
        m_service.clearRequests();
    }

    void failureInOwnWords_data()
    {
        QTest::addColumn<QString>("where"); // "service", "no route" or "closed port"
        QTest::addColumn<QByteArray>("reply"); // what the service does, for "service"
        QTest::addColumn<QString>("words");
        QTest::newRow("network unreachable") << "no route" << QByteArray() << PublicAddressLabel::noNetworkText();
        QTest::newRow("no answer in time") << "service" << QByteArray("silent") << PublicAddressLabel::noNetworkText();
        QTest::newRow("connection refused") << "closed port" << QByteArray() << PublicAddressLabel::noAnswerText();
        QTest::newRow("service error") << "service" << QByteArray("500") << PublicAddressLabel::noAnswerText();
        QTest::newRow("not an object") << "service" << QByteArray("html") << PublicAddressLabel::noAnswerText();
    }

    void failureInOwnWords()
    {
        QFETCH(QString, where);
        QFETCH(QByteArray, reply);
        QFETCH(QString, words);
        if (where == QLatin1String("no route")) {
            qputenv("MARVESSA_PUBLIC_IP_URL", "http://192.0.2.1");
        } else if (where == QLatin1String("closed port")) {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            const quint16 port = closed.serverPort();
            closed.close();
            qputenv("MARVESSA_PUBLIC_IP_URL", "http://127.0.0.1:" + QByteArray::number(port));
        } else {
            qputenv("MARVESSA_PUBLIC_IP_URL", m_service.baseUrl().toUtf8());
            setTransferTimeoutForTesting(500);
            m_service.setReply("GET", "/json",
                               reply == "silent" ? FakeHttpReply::silent()
                               : reply == "500"  ? FakeHttpReply::raw("{\"ip\":\"203.0.113.66\"}", 500)
                                                 : FakeHttpReply::raw("<html>busy</html>"));
        }

        QLabel label;
        PublicAddressLabel address(&label);
        QLabel neverShown;
        PublicAddressLabel notYet(&neverShown);
        neverShown.setText(QStringLiteral("sample"));
        address.refresh(QStringLiteral("Unprotected IP : "));
        QCOMPARE(label.text(), QStringLiteral("Unprotected IP : ") + words);

        // The network is back: the label asks again, with the prefix it had.
        qputenv("MARVESSA_PUBLIC_IP_URL", m_service.baseUrl().toUtf8());
        m_service.setReply("GET", "/json", FakeHttpReply::json({{"ip", "198.51.100.2"}}));
        m_service.clearRequests();
        PublicAddressLabel::networkReturned();
        QCOMPARE(label.text(), QStringLiteral("Unprotected IP : 198.51.100.2"));
        // A label that never showed an address keeps what it had; one lookup only.
        QCOMPARE(neverShown.text(), QStringLiteral("sample"));
        QCOMPARE(m_service.requestsTo("GET", "/json").size(), 1);
    }

    // Nobody has to tell the label: a default route that appears (a link
    // that came back) is seen in the kernel and the address asked again.
    void aRouteThatComesBackIsSeen()
    {
        qputenv("MARVESSA_PUBLIC_IP_URL", "http://192.0.2.1");
        QLabel label;
        PublicAddressLabel address(&label);
        address.refresh(QStringLiteral("Unprotected IP : "));
        QCOMPARE(label.text(), QStringLiteral("Unprotected IP : ") + PublicAddressLabel::noNetworkText());

        qputenv("MARVESSA_PUBLIC_IP_URL", m_service.baseUrl().toUtf8());
        m_service.setReply("GET", "/json", FakeHttpReply::json({{"ip", "198.51.100.2"}}));
        for (const char *command : {"ip link add home9 type veth peer name home8", "ip link set home8 up",
                                    "ip addr add 198.51.100.2/24 dev home9", "ip link set home9 up",
                                    "ip route add default via 198.51.100.1"})
            QCOMPARE(QProcess::execute(QString::fromLatin1(command)), 0);
        QTRY_COMPARE_WITH_TIMEOUT(label.text(), QStringLiteral("Unprotected IP : 198.51.100.2"), 3000);
        QCOMPARE(QProcess::execute(QStringLiteral("ip link del home9")), 0);
    }
};

QTEST_MAIN(TestPublicAddress)
#include "tst_publicaddress.moc"
