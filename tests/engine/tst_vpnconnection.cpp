#include "fakemanagementpeer.h"
#include "openvpnrunner.h"
#include "statuslist.h"
#include "vpnconnection.h"

#include <QSignalSpy>
#include <QtTest>

class TestVpnConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void instanceIsSharedAndIdleDisconnectIsHarmless();
    void failedStartReportsDisconnectedBeforeReturning();
    void statusFollowsTheTunnel();
    void statusTravelsThroughQueuedConnections();
};

void TestVpnConnection::initTestCase()
{
    QCOMPARE(sizeof(Status), size_t(4));
    qRegisterMetaType<Status>("Status");
    qRegisterMetaType<uint64_t>("uint64_t");
    OpenVpnRunner::setProgram(FakeManagementPeer::program());
}

void TestVpnConnection::instanceIsSharedAndIdleDisconnectIsHarmless()
{
    const std::shared_ptr<VPNConnection> first = VPNConnection::instance();
    QVERIFY(first);
    QCOMPARE(VPNConnection::instance().get(), first.get());

    QSignalSpy status(first.get(), &VPNConnection::statusChanged);
    first->disconnect();
    QCOMPARE(status.count(), 0);
}

void TestVpnConnection::failedStartReportsDisconnectedBeforeReturning()
{
    QSignalSpy status(VPNConnection::instance().get(), &VPNConnection::statusChanged);
    OpenVpnRunner::setProgram(QStringLiteral("/nonexistent/openvpn"));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^OpenVPN Process Error:"));
    QTest::ignoreMessage(QtDebugMsg, "Connecting Via Open VPN");
    QTest::ignoreMessage(QtDebugMsg, "OpenVPN Connect Failed");
    VPNConnection::instance()->connect(QStringLiteral("dev null\n"), QStringLiteral("a"), QStringLiteral("b"));
    OpenVpnRunner::setProgram(FakeManagementPeer::program());
    QCOMPARE(statuses(status), QList<int>({Connecting, Disconnected}));

    // The failed runner is gone; disconnecting now only logs.
    QTest::qWait(50);
    VPNConnection::instance()->disconnect();
    QCOMPARE(status.count(), 2);
}

void TestVpnConnection::statusFollowsTheTunnel()
{
    FakeManagementPeer peer;
    peer.connect()
        .expect("hold release\n")
        .send(">STATE:1,CONNECTED,SUCCESS,,127.0.0.1,1194,,\r\n>BYTECOUNT:1799,964\r\n")
        .send(">STATE:2,RECONNECTING,connection-reset,,,,,\r\n>HOLD:Waiting for hold release:5\r\n")
        .expect("hold release\n")
        .send(">STATE:3,CONNECTED,SUCCESS,,127.0.0.1,1194,,\r\n")
        .waitClose();
    peer.install();

    auto vpn = VPNConnection::instance();
    QSignalSpy status(vpn.get(), &VPNConnection::statusChanged);
    QSignalSpy stats(vpn.get(), &VPNConnection::statsChanged);
    vpn->connect(QStringLiteral("dev null\n"), QStringLiteral("alice"), QStringLiteral("pw"));
    QCOMPARE(statuses(status), QList<int>({Connecting}));
    QTRY_COMPARE_WITH_TIMEOUT(statuses(status), QList<int>({Connecting, Connected, Connecting, Connected}), 20000);
    QCOMPARE(stats.count(), 1);
    QCOMPARE(stats.at(0).at(0).value<uint64_t>(), uint64_t(1799));
    QCOMPARE(stats.at(0).at(1).value<uint64_t>(), uint64_t(964));

    vpn->disconnect();
    QCOMPARE(statuses(status).last(), int(Disconnected));
    // The runner cuts its own signals, destroyed() included, when it goes.
    QPointer<OpenVpnRunner> runner = vpn->findChild<OpenVpnRunner *>();
    QVERIFY(runner);
    QTRY_VERIFY_WITH_TIMEOUT(runner.isNull(), 20000);
    QCOMPARE(status.count(), 5);
    QCOMPARE(peer.failure(), QString());
}

void TestVpnConnection::statusTravelsThroughQueuedConnections()
{
    // Pages take the status as int in slots reached through queued connections.
    QList<int> seen;
    QObject receiver;
    QObject::connect(VPNConnection::instance().get(), &VPNConnection::statusChanged, &receiver,
                     [&](int state) { seen << state; }, Qt::QueuedConnection);
    OpenVpnRunner::setProgram(QStringLiteral("/nonexistent/openvpn"));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^OpenVPN Process Error:"));
    VPNConnection::instance()->connect(QStringLiteral("dev null\n"), QStringLiteral("a"), QStringLiteral("b"));
    OpenVpnRunner::setProgram(FakeManagementPeer::program());
    QVERIFY(seen.isEmpty());
    QTRY_COMPARE(seen, QList<int>({Connecting, Disconnected}));
}

QTEST_GUILESS_MAIN(TestVpnConnection)
#include "tst_vpnconnection.moc"
