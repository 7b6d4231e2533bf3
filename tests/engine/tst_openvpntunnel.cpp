// The engine against a real OpenVPN server in the network lab, inside the
// private namespaces the test runner makes: real tunnel device, pushed routes
// and DNS.
#include "networklab.h"
#include "testvpnserver.h"
#include "statuslist.h"
#include "vpnconnection.h"

#include <QSignalSpy>
#include <QtTest>

#include <csignal>

namespace {

int clientProcesses()
{
    return NetworkLab::clientOpenVpnProcesses().size();
}

struct Account
{
    const char *name;
    QString username;
    QString password;
};

const QList<Account> &accounts()
{
    static const QList<Account> list{
        {"plain", QStringLiteral("alice"), QStringLiteral("s3cret")},
        {"double quote", QStringLiteral("quo\"te"), QStringLiteral("pa\"ss")},
        {"backslash", QStringLiteral("back\\slash"), QStringLiteral("p\\w")},
        {"trailing backslash", QStringLiteral("trail"), QStringLiteral("pw\\")},
        {"UTF-8 and blanks", QString::fromUtf8("jürgen müller"), QString::fromUtf8("пароль € $x;#y")},
        {"empty password", QStringLiteral("empty"), QString()},
    };
    return list;
}

} // namespace

class TestOpenVpnTunnel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void connectAndDisconnect_data();
    void connectAndDisconnect();
    void wrongPasswordNeverConnects();
    void brokenConfigurationEndsDisconnected();
    void tcpServerGoingAwayAndComingBack();
    void trafficAndLookupsGoThroughTheTunnel_data();
    void trafficAndLookupsGoThroughTheTunnel();

private:
    NetworkLab m_lab;
    std::unique_ptr<TestVpnServer> m_udp;
};

void TestOpenVpnTunnel::initTestCase()
{
    qRegisterMetaType<Status>("Status");
    qRegisterMetaType<uint64_t>("uint64_t");
    REQUIRE_NETWORK_LAB();
    QVERIFY2(m_lab.start(), qPrintable(m_lab.errorString()));
    m_udp.reset(new TestVpnServer(m_lab, TestVpnServer::Udp));
    for (const Account &account : accounts())
        m_udp->addAccount(account.username, account.password);
    QVERIFY2(m_udp->start(), qPrintable(m_udp->errorString()));
}

void TestOpenVpnTunnel::cleanup()
{
    // A failed case must not leave its tunnel to the next one.
    VPNConnection::instance()->disconnect();
    QTRY_COMPARE_WITH_TIMEOUT(clientProcesses(), 0, 10000);
}

void TestOpenVpnTunnel::connectAndDisconnect_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    for (const Account &account : accounts())
        QTest::newRow(account.name) << account.username << account.password;
}

void TestOpenVpnTunnel::connectAndDisconnect()
{
    QFETCH(QString, username);
    QFETCH(QString, password);

    auto vpn = VPNConnection::instance();
    QSignalSpy status(vpn.get(), &VPNConnection::statusChanged);
    QSignalSpy stats(vpn.get(), &VPNConnection::statsChanged);
    vpn->connect(m_udp->clientConfig(), username, password);
    QTRY_VERIFY2_WITH_TIMEOUT(statuses(status).contains(Connected), qPrintable(m_udp->log()), 30000);
    QVERIFY(!statuses(status).contains(Disconnected));
    // OpenVPN reports byte counts once a second.
    const auto counted = [&] {
        return !stats.isEmpty() && stats.last().at(0).value<uint64_t>() > 0 && stats.last().at(1).value<uint64_t>() > 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(counted(), 10000);

    QCOMPARE(clientProcesses(), 1);
    const int before = status.count();
    vpn->disconnect();
    QCOMPARE(status.count(), before + 1);
    QCOMPARE(statuses(status).last(), int(Disconnected));
    QTRY_COMPARE_WITH_TIMEOUT(clientProcesses(), 0, 1000);
    QCOMPARE(status.count(), before + 1);
}

void TestOpenVpnTunnel::wrongPasswordNeverConnects()
{
    auto vpn = VPNConnection::instance();
    QSignalSpy status(vpn.get(), &VPNConnection::statusChanged);
    vpn->connect(m_udp->clientConfig(), QStringLiteral("alice"), QStringLiteral("wrong"));
    QTRY_VERIFY_WITH_TIMEOUT(statuses(status).contains(Disconnected), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(clientProcesses(), 0, 10000);
    QCOMPARE(statuses(status).first(), int(Connecting));
    QCOMPARE(statuses(status).last(), int(Disconnected));
    QVERIFY(!statuses(status).contains(Connected));
    QCOMPARE(statuses(status).count(Disconnected), 1);
}

void TestOpenVpnTunnel::brokenConfigurationEndsDisconnected()
{
    auto vpn = VPNConnection::instance();
    QSignalSpy status(vpn.get(), &VPNConnection::statusChanged);
    vpn->connect(QStringLiteral("client\nno-such-option 1\n") + m_udp->clientConfig(), QStringLiteral("alice"),
                 QStringLiteral("s3cret"));
    QTRY_COMPARE_WITH_TIMEOUT(statuses(status), QList<int>({Connecting, Disconnected}), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(clientProcesses(), 0, 10000);
}

void TestOpenVpnTunnel::tcpServerGoingAwayAndComingBack()
{
    TestVpnServer server(m_lab, TestVpnServer::Tcp);
    server.addAccount(QStringLiteral("bob"), QStringLiteral("b\"o\\b"));
    const QString events = server.directory() + QStringLiteral("/events");
    server.setClientHooks(QStringLiteral("echo \"up $common_name\" >> '%1'").arg(events),
                          QStringLiteral("echo \"down $common_name\" >> '%1'").arg(events));
    const auto hookEvents = [&] {
        QFile file(events);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    auto vpn = VPNConnection::instance();
    QSignalSpy status(vpn.get(), &VPNConnection::statusChanged);
    vpn->connect(server.clientConfig(), QStringLiteral("bob"), QStringLiteral("b\"o\\b"));
    QTRY_COMPARE_WITH_TIMEOUT(statuses(status).last(), int(Connected), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(hookEvents(), QByteArray("up bob\n"), 10000);

    status.clear();
    server.stop();
    QTRY_COMPARE_WITH_TIMEOUT(statuses(status), QList<int>({Connecting}), 30000);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(statuses(status).last(), int(Connected), 60000);
    QVERIFY(!statuses(status).contains(Disconnected));

    vpn->disconnect();
    QCOMPARE(statuses(status).last(), int(Disconnected));
    QTRY_COMPARE_WITH_TIMEOUT(clientProcesses(), 0, 1000);
    QTRY_VERIFY_WITH_TIMEOUT(hookEvents().endsWith("up bob\ndown bob\n"), 10000);
}

void TestOpenVpnTunnel::trafficAndLookupsGoThroughTheTunnel_data()
{
    QTest::addColumn<bool>("killOpenVpn");
    QTest::newRow("disconnect") << false;
    QTest::newRow("openvpn killed") << true;
}

void TestOpenVpnTunnel::trafficAndLookupsGoThroughTheTunnel()
{
    QFETCH(bool, killOpenVpn);

    const QStringList before = NetworkLab::clientState();
    QCOMPARE(NetworkLab::askEcho(), NetworkLab::homeAddress());
    QCOMPARE(NetworkLab::resolve(NetworkLab::testName()), NetworkLab::homeAnswer());

    auto vpn = VPNConnection::instance();
    QSignalSpy status(vpn.get(), &VPNConnection::statusChanged);
    vpn->connect(m_udp->clientConfig(), QStringLiteral("alice"), QStringLiteral("s3cret"));
    QTRY_COMPARE_WITH_TIMEOUT(statuses(status).value(statuses(status).size() - 1), int(Connected), 30000);
    QCOMPARE(NetworkLab::askEcho(), NetworkLab::exitAddress());
    QCOMPARE(NetworkLab::resolve(NetworkLab::testName()), NetworkLab::vpnAnswer());
    QVERIFY(NetworkLab::resolvConf().contains("nameserver " + m_udp->tunnelAddress().toLatin1() + '\n'));
    QVERIFY(NetworkLab::routes().contains(" dev tun"));

    if (killOpenVpn) {
        const QList<qint64> clients = NetworkLab::clientOpenVpnProcesses();
        QCOMPARE(clients.size(), 1);
        QCOMPARE(::kill(pid_t(clients.first()), SIGKILL), 0);
    } else {
        vpn->disconnect();
    }
    QTRY_COMPARE_WITH_TIMEOUT(statuses(status).last(), int(Disconnected), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(clientProcesses(), 0, 10000);
    // Put back once the process has ended, which follows the status.
    QTRY_VERIFY2_WITH_TIMEOUT(NetworkLab::clientState() == before, qPrintable(NetworkLab::changesSince(before)), 10000);
    QCOMPARE(NetworkLab::askEcho(), NetworkLab::homeAddress());
    QCOMPARE(NetworkLab::resolve(NetworkLab::testName()), NetworkLab::homeAnswer());
}

QTEST_GUILESS_MAIN(TestOpenVpnTunnel)
#include "tst_openvpntunnel.moc"
