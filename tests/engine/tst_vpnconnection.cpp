#include "fakemanagementpeer.h"
#include "openvpnrunner.h"
#include "statuslist.h"
#include "vpnconnection.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

class TestVpnConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void instanceIsSharedAndIdleDisconnectIsHarmless();
    void failedStartReportsDisconnectedBeforeReturning();
    void statusFollowsTheTunnel();
    void statusTravelsThroughQueuedConnections();
    void nextStartWaitsForTheEarlierOpenVpn();
    void nothingFollowsDisconnected_data();
    void nothingFollowsDisconnected();
    void attemptEndsAfterTheBound_data();
    void attemptEndsAfterTheBound();
    void reconnectsWithinTheBoundKeepTheTunnel();
};

namespace {
constexpr int kBoundMs = 1500;
const QByteArray kConnectedState = ">STATE:1,CONNECTED,SUCCESS,,127.0.0.1,1194,,\r\n";

// One connection to a scripted fake under a short bound, with spies on what
// the pages hear.
struct BoundedAttempt
{
    explicit BoundedAttempt(const FakeManagementPeer &peer)
    {
        peer.install();
        vpn->setAttemptTimeout(kBoundMs);
    }
    void start() { vpn->connect(QStringLiteral("dev null\n"), QStringLiteral("alice"), QStringLiteral("pw")); }

    std::shared_ptr<VPNConnection> vpn = VPNConnection::instance();
    QSignalSpy status{vpn.get(), &VPNConnection::statusChanged};
    QSignalSpy timedOut{vpn.get(), &VPNConnection::attemptTimedOut};
};
} // namespace

void TestVpnConnection::initTestCase()
{
    QCOMPARE(sizeof(Status), size_t(4));
    qRegisterMetaType<Status>("Status");
    qRegisterMetaType<uint64_t>("uint64_t");
    OpenVpnRunner::setProgram(FakeManagementPeer::program());
}

void TestVpnConnection::init()
{
    // Runners of the previous test delete themselves once their process ends;
    // a test that looks for its runner must not find one of those.
    QTRY_VERIFY_WITH_TIMEOUT(VPNConnection::instance()->findChildren<OpenVpnRunner *>().isEmpty(), 20000);
    VPNConnection::instance()->setAttemptTimeout(VPNConnection::kAttemptTimeoutMs);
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
        .send(">STATE:2,RECONNECTING,connection-reset,,,,,\r\n>HOLD:Waiting for hold release:0\r\n")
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

void TestVpnConnection::nextStartWaitsForTheEarlierOpenVpn()
{
    // The first OpenVPN does not end when its management connection goes: the
    // second starts only once the first has been killed, a few seconds on.
    FakeManagementPeer stubborn;
    stubborn.connect().expect("hold release\n").send(">STATE:1,CONNECTED,SUCCESS,,127.0.0.1,1194,,\r\n")
        .sleep(60000);
    stubborn.install();
    auto vpn = VPNConnection::instance();
    QSignalSpy status(vpn.get(), &VPNConnection::statusChanged);
    vpn->connect(QStringLiteral("dev null\n"), QStringLiteral("alice"), QStringLiteral("pw"));
    QTRY_COMPARE_WITH_TIMEOUT(statuses(status), QList<int>({Connecting, Connected}), 20000);

    FakeManagementPeer next;
    next.connect().expect("hold release\n").send(">STATE:1,CONNECTED,SUCCESS,,127.0.0.1,1194,,\r\n").waitClose();
    next.install();
    status.clear();
    QElapsedTimer waited;
    waited.start();
    vpn->disconnect();
    vpn->connect(QStringLiteral("dev null\n"), QStringLiteral("alice"), QStringLiteral("pw"));
    QCOMPARE(statuses(status), QList<int>({Disconnected, Connecting}));
    QTRY_VERIFY_WITH_TIMEOUT(next.started(), 20000);
    QVERIFY(stubborn.hasExited());
    QVERIFY2(waited.elapsed() >= 4500, qPrintable(QString::number(waited.elapsed())));
    QTRY_COMPARE_WITH_TIMEOUT(statuses(status), QList<int>({Disconnected, Connecting, Connected}), 20000);
    vpn->disconnect();
    QTRY_VERIFY_WITH_TIMEOUT(next.hasExited(), 20000);
    QCOMPARE(next.failure(), QString());
}

void TestVpnConnection::nothingFollowsDisconnected_data()
{
    QTest::addColumn<bool>("exitFirst");
    QTest::newRow("as the event loop takes them") << false;
    QTest::newRow("exit handled first") << true;
}

void TestVpnConnection::nothingFollowsDisconnected()
{
    // OpenVPN's last state line and its exit reach us in the same pass of the
    // event loop: whichever is handled first, Disconnected is the last word.
    QFETCH(bool, exitFirst);
    FakeManagementPeer peer;
    const QString go = peer.dir() + QStringLiteral("/go");
    // The tunnel's scripts run while events are still handled: they wait for our answer.
    peer.connect().expect("hold release\n").complete().waitFile(go)
        .send(">STATE:1,CONNECTED,SUCCESS,,127.0.0.1,1194,,\r\n").exit(0);
    peer.install();

    auto vpn = VPNConnection::instance();
    QSignalSpy status(vpn.get(), &VPNConnection::statusChanged);
    vpn->connect(QStringLiteral("dev null\n"), QStringLiteral("alice"), QStringLiteral("pw"));
    QPointer<OpenVpnRunner> runner = vpn->findChild<OpenVpnRunner *>();
    QTRY_VERIFY_WITH_TIMEOUT(peer.received().endsWith("hold release\n"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(peer.completed(), 20000);

    QFile(go).open(QIODevice::WriteOnly);
    // Not a single event is handled until the line is sent and the fake is gone.
    QElapsedTimer timer;
    timer.start();
    while (!peer.hasExited() && timer.elapsed() < 20000)
        QThread::msleep(5);
    QVERIFY(peer.hasExited());
    QCOMPARE(statuses(status), QList<int>({Connecting}));
    if (exitFirst) {
        // Handles the process end alone, before the pending management line.
        auto *process = runner->findChild<QProcess *>();
        QVERIFY(process);
        QVERIFY(process->waitForFinished(20000));
        QCOMPARE(statuses(status), QList<int>({Connecting, Disconnected}));
    }

    QTRY_VERIFY_WITH_TIMEOUT(runner.isNull(), 20000);
    const QList<int> seen = statuses(status);
    QVERIFY2(seen == QList<int>({Connecting, Disconnected}) || seen == QList<int>({Connecting, Connected, Disconnected}),
             qPrintable(QStringLiteral("%1 statuses, last %2").arg(seen.size()).arg(seen.last())));
    QCOMPARE(peer.failure(), QString());
}

void TestVpnConnection::attemptEndsAfterTheBound_data()
{
    QTest::addColumn<bool>("connectedFirst");
    QTest::addColumn<int>("waitMs"); // before the output and the reconnect
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArray>("reconnect");
    QTest::addColumn<FailureReason>("reason");
    QTest::addColumn<QString>("logged");

    QTest::newRow("certificate never accepted")
        << false << 1200
        << QByteArray("VERIFY ERROR: depth=1, error=self-signed certificate in certificate chain: CN=CA\n"
                      "TLS Error: TLS handshake failed\nSIGUSR1[soft,tls-error] received, process restarting\n")
        << QByteArray(">STATE:2,RECONNECTING,tls-error,,,,,\r\n") << FailureReason::Certificate
        << QStringLiteral("Connection Attempt Timed Out: certificate verification failed");
    // Up for longer than the bound, then lost for good: the bound counts from the loss.
    QTest::newRow("server lost after connected")
        << true << 2 * kBoundMs
        << QByteArray("Connection reset, restarting [0]\n"
                      "SIGUSR1[soft,connection-reset] received, process restarting\n")
        << QByteArray(">STATE:2,RECONNECTING,connection-reset,,,,,\r\n>HOLD:Waiting for hold release:1\r\n")
        << FailureReason::Unreachable << QStringLiteral("Connection Attempt Timed Out: server unreachable");
    QTest::newRow("nothing said")
        << false << 0 << QByteArray("TCP connection established with [AF_INET]127.0.0.1:1194\n") << QByteArray()
        << FailureReason::Unknown << QStringLiteral("Connection Attempt Timed Out: no reason given");
}

void TestVpnConnection::attemptEndsAfterTheBound()
{
    QFETCH(bool, connectedFirst);
    QFETCH(int, waitMs);
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, reconnect);
    QFETCH(FailureReason, reason);
    QFETCH(QString, logged);

    FakeManagementPeer peer;
    peer.connect().expect("hold release\n");
    if (connectedFirst)
        peer.send(kConnectedState);
    peer.sleep(waitMs).print(output);
    if (!reconnect.isEmpty())
        peer.send(reconnect);
    peer.waitClose();

    BoundedAttempt attempt(peer);
    const QSignalSpy &status = attempt.status;
    const QSignalSpy &timedOut = attempt.timedOut;
    // Told once, with OpenVPN's reason and nothing else.
    QTest::ignoreMessage(QtWarningMsg, qPrintable(logged));
    QElapsedTimer elapsed;
    elapsed.start();
    attempt.start();
    QPointer<OpenVpnRunner> runner = attempt.vpn->findChild<OpenVpnRunner *>();
    // Counted from connect(), or from the loss of a tunnel that was up; a
    // retry before Connected does not start the count again.
    const int due = connectedFirst ? waitMs + kBoundMs : kBoundMs;
    QTRY_VERIFY_WITH_TIMEOUT(statuses(status).contains(Disconnected), due + 10000);
    const qint64 ended = elapsed.elapsed();
    QVERIFY2(ended >= due && ended < due + 1000, qPrintable(QString::number(ended)));

    QList<int> expected{Connecting};
    if (connectedFirst)
        expected << Connected;
    if (!reconnect.isEmpty())
        expected << Connecting;
    expected << Disconnected;
    QCOMPARE(statuses(status), expected);
    QCOMPARE(timedOut.count(), 1);
    QCOMPARE(timedOut.at(0).at(0).value<FailureReason>(), reason);
    // Ended as a disconnect is: the management connection closed, OpenVPN gone.
    QTRY_VERIFY_WITH_TIMEOUT(runner.isNull(), 20000);
    QCOMPARE(peer.failure(), QString());
    QCOMPARE(statuses(status), expected);
}

void TestVpnConnection::reconnectsWithinTheBoundKeepTheTunnel()
{
    // Two losses in a row, each back within the bound, together longer than it.
    const QByteArray lost = ">STATE:2,RECONNECTING,connection-reset,,,,,\r\n";
    FakeManagementPeer peer;
    peer.connect().expect("hold release\n").send(kConnectedState);
    for (int i = 0; i < 2; ++i)
        peer.send(lost).sleep(kBoundMs * 2 / 3).send(kConnectedState);
    peer.waitClose();

    BoundedAttempt attempt(peer);
    const QSignalSpy &status = attempt.status;
    attempt.start();
    const QList<int> expected{Connecting, Connected, Connecting, Connected, Connecting, Connected};
    QTRY_COMPARE_WITH_TIMEOUT(statuses(status), expected, 20000);
    // Connected for longer than the bound: nothing ends it.
    QTest::qWait(2 * kBoundMs);
    QCOMPARE(statuses(status), expected);
    QCOMPARE(attempt.timedOut.count(), 0);
    attempt.vpn->disconnect();
    QTRY_VERIFY_WITH_TIMEOUT(peer.hasExited(), 20000);
    QCOMPARE(peer.failure(), QString());
}

QTEST_GUILESS_MAIN(TestVpnConnection)
#include "tst_vpnconnection.moc"
