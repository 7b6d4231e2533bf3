// The engine against a real OpenVPN server in the network lab, inside the
// private namespaces the test runner makes: real tunnel device, pushed routes
// and DNS.
#include "connectiontray.h"
#include "networklab.h"
#include "openvpnrunner.h"
#include "privatebus.h"
#include "serverrestart.h"
#include "testvpnserver.h"
#include "statuslist.h"
#include "vpnconnection.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QNetworkInterface>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <csignal>

namespace {

// Counts the client-side OpenVPN processes the lab reports. The cases use it to check that exactly
// one runs while connected and none once a tunnel has ended.
int clientProcesses()
{
    return NetworkLab::clientOpenVpnProcesses().size();
}

// The most OpenVPN client processes seen at once while it lives, looking
// every millisecond the event loop allows.
class ProcessWatch
{
public:
    // The 1 ms timer fires only while the event loop runs, as inside QTRY_* waits or qWait.
    // Samples are therefore taken only during those waits.
    ProcessWatch()
    {
        // Keeps the running maximum, so a moment with two processes stays recorded after one of
        // them has ended.
        QObject::connect(&m_timer, &QTimer::timeout, [this] { m_most = qMax(m_most, clientProcesses()); });
        m_timer.start(1);
    }
    int most() const { return m_most; }

private:
    QTimer m_timer;
    // Stays 0 if no sample ever saw a client process.
    int m_most = 0;
};

// interfaceFromName returns an invalid interface when no device has that name, so this is false
// once the tunnel device is removed.
bool tun0Exists()
{
    return QNetworkInterface::interfaceFromName(QStringLiteral("tun0")).isValid();
}

// The first IPv4 address of tun0, or "" without one.
QString tun0Address()
{
    // IPv6 entries are skipped, so the first IPv4 address wins whatever order the entries come in.
    for (const QNetworkAddressEntry &entry : QNetworkInterface::interfaceFromName(QStringLiteral("tun0")).addressEntries()) {
        if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
            return entry.ip().toString();
    }
    return QString();
}

// Counts OpenVPN's restarts in what the runner logs of its output.
int engineRestarts = 0;
// The handler that was installed before countRestarts. It is set when countRestarts is installed
// and handed back by qInstallMessageHandler when that ends.
QtMessageHandler previousHandler = nullptr;

// Counts only messages that the runner forwards with the "OpenVPN >" prefix and that carry
// OpenVPN's restart line. It then hands every message on, so the test output still shows them.
void countRestarts(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (text.startsWith(QLatin1String("OpenVPN >")) && text.contains(QLatin1String("process restarting")))
        ++engineRestarts;
    previousHandler(type, context, text);
}

// When each status arrived, in ms since it was made.
class StatusTimes
{
public:
    // The clock starts here, so every time is measured from construction and not from connect.
    // m_receiver is the connection's context object, so the connection ends when the StatusTimes
    // is destroyed.
    StatusTimes()
    {
        m_clock.start();
        QObject::connect(VPNConnection::instance().get(), &VPNConnection::statusChanged, &m_receiver,
                         [this](Status status) { m_seen << qMakePair(int(status), m_clock.elapsed()); });
    }
    qint64 now() const { return m_clock.elapsed(); }
    // Status values in arrival order, without their times.
    QList<int> statuses() const
    {
        QList<int> out;
        for (const auto &seen : m_seen)
            out << seen.first;
        return out;
    }
    // The time of the first `status` after index `from`, or -1.
    qint64 timeOf(int status, int from = 0) const
    {
        // With statuses [Connecting, Connected, Connecting, Connected], timeOf(Connected, 2) skips
        // index 1 and returns the time of index 3, the Connected after a restart.
        for (int i = from; i < m_seen.size(); ++i) {
            if (m_seen.at(i).first == status)
                return m_seen.at(i).second;
        }
        return -1;
    }

private:
    // Started in the constructor; every recorded time and now() read it.
    QElapsedTimer m_clock;
    // Context of the statusChanged connection; it lives as long as this object.
    QObject m_receiver;
    // Status as int paired with its arrival time in ms, in arrival order.
    QList<QPair<int, qint64>> m_seen;
};

// Short enough for a test, long enough for several of OpenVPN's tries.
constexpr int kBoundMs = 6000;

// name is used as the data row tag. The strings test how credentials with quotes, backslashes,
// non-ASCII text, blanks and an empty password reach the server.
struct Account
{
    const char *name;
    QString username;
    QString password;
};

const QList<Account> &accounts()
{
    // Built once on first use. Each username is distinct, so the shared server gets each account
    // once and each row logs in as its own user.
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

// Runs each case against the real engine singleton. cleanup after each case puts the singleton's
// timeouts back and waits until no process or runner remains, because every case shares that one
// VPNConnection.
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
    void everyRestartEndsConnected_data();
    void everyRestartEndsConnected();
    void networkChangeRestartsAtOnce_data();
    void networkChangeRestartsAtOnce();
    void resumeRestartsWithAFreshBound();
    void silentTunnelIsRestartedThenEnded();
    void changedAuthorityEndsWithinTheBound();
    void serverGoneForGoodEndsAfterTheBound_data();
    void serverGoneForGoodEndsAfterTheBound();
    void refusedServerKeepsOpenVpnsPace();
    void anotherServerStartsAfterTheFirstOpenVpnEnded();
    void quitLetsOpenVpnEndFirst();
    void trafficAndLookupsGoThroughTheTunnel_data();
    void trafficAndLookupsGoThroughTheTunnel();
    void openVpnRunsNoProgramOnItsWay();
    void tunnelAsRootIsJournalledAndBlocksUntilDisconnected();

private:
    // Another server of the lab, for clients on tun0.
    std::unique_ptr<TestVpnServer> anotherServer();

    // logind's PrepareForSleep(false), sent on the stand-in system bus.
    void announceResume();

    // The lab network the servers and the client run in.
    NetworkLab m_lab;
    // The UDP server shared by most cases. It is started in initTestCase and restarted by cleanup
    // if a case stopped it.
    std::unique_ptr<TestVpnServer> m_udp;
    // The private D-Bus bus that is used as the system bus.
    PrivateBus m_bus;
};

// Registering Status and uint64_t lets QSignalSpy store and convert the arguments of statusChanged
// and statsChanged. The bus must be set as the system bus before anything opens the system bus,
// and the lab must run before any server is made in it.
void TestOpenVpnTunnel::initTestCase()
{
    qRegisterMetaType<Status>("Status");
    qRegisterMetaType<uint64_t>("uint64_t");
    REQUIRE_NETWORK_LAB();
    // Before the engine's first look at the system bus.
    QVERIFY2(m_bus.start(), qPrintable(m_bus.errorString()));
    m_bus.useAsSystemBus();
    QVERIFY2(m_lab.start(), qPrintable(m_lab.errorString()));
    // Every account goes onto the shared server, so each connectAndDisconnect row can log in.
    m_udp.reset(new TestVpnServer(m_lab, TestVpnServer::Udp));
    for (const Account &account : accounts())
        m_udp->addAccount(account.username, account.password);
    QVERIFY2(m_udp->start(), qPrintable(m_udp->errorString()));
}

// QtTest runs this after every test function, whether the function passed or failed.
void TestOpenVpnTunnel::cleanup()
{
    // A failed case must not leave its tunnel to the next one.
    VPNConnection::instance()->disconnect();
    // The timeouts go back to the engine's defaults, since several cases shorten them on the
    // shared singleton.
    VPNConnection::instance()->setAttemptTimeout(VPNConnection::kAttemptTimeoutMs);
    VPNConnection::instance()->setSilentTunnelMs(OpenVpnRunner::kSilentTunnelMs);
    // Waits up to 10 s for every client OpenVPN process to be gone, so a case's leftover process
    // cannot count against the next case.
    QTRY_COMPARE_WITH_TIMEOUT(clientProcesses(), 0, 10000);
    // A runner goes once its process end has been handled, DNS and routes
    // put back: the next case's "before" must not catch them half way.
    QTRY_VERIFY_WITH_TIMEOUT(VPNConnection::instance()->findChildren<OpenVpnRunner *>().isEmpty(), 10000);
    // Cases that stop m_udp leave it stopped; this brings it back for the cases that follow.
    if (m_udp && !m_udp->isRunning())
        QVERIFY2(m_udp->start(), qPrintable(m_udp->errorString()));
}

// One row per account, tagged with its name.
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
    // On failure the message is the server's log, which shows why the login was refused.
    QTRY_VERIFY2_WITH_TIMEOUT(statuses(status).contains(Connected), qPrintable(m_udp->log()), 30000);
    QVERIFY(!statuses(status).contains(Disconnected));
    // OpenVPN reports byte counts once a second.
    const auto counted = [&] {
        // Holds once the latest statsChanged carries both byte counts above zero, that is, traffic
        // has flowed both ways.
        return !stats.isEmpty() && stats.last().at(0).value<uint64_t>() > 0 && stats.last().at(1).value<uint64_t>() > 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(counted(), 10000);

    // Exactly one client process while connected.
    QCOMPARE(clientProcesses(), 1);
    const int before = status.count();
    // disconnect emits Disconnected before returning: the count rises by exactly one with no event
    // loop turn in between.
    vpn->disconnect();
    QCOMPARE(status.count(), before + 1);
    QCOMPARE(statuses(status).last(), int(Disconnected));
    // The process may take longer to end than the status. The later compare checks that its end
    // brings no second status.
    QTRY_COMPARE_WITH_TIMEOUT(clientProcesses(), 0, 1000);
    QCOMPARE(status.count(), before + 1);
}

void TestOpenVpnTunnel::wrongPasswordNeverConnects()
{
    auto vpn = VPNConnection::instance();
    QSignalSpy status(vpn.get(), &VPNConnection::statusChanged);
    // The password does not match the one added for alice in initTestCase.
    vpn->connect(m_udp->clientConfig(), QStringLiteral("alice"), QStringLiteral("wrong"));
    QTRY_VERIFY_WITH_TIMEOUT(statuses(status).contains(Disconnected), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(clientProcesses(), 0, 10000);
    QCOMPARE(statuses(status).first(), int(Connecting));
    QCOMPARE(statuses(status).last(), int(Disconnected));
    QVERIFY(!statuses(status).contains(Connected));
    // The failed login ends with exactly one Disconnected, not one per retry.
    QCOMPARE(statuses(status).count(Disconnected), 1);
}

// The unknown option placed before the profile makes OpenVPN fail at startup. The status list must
// be exactly Connecting then Disconnected, with no retry in between.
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
    // Local TCP server with its own account; it is destroyed at the end of the case.
    TestVpnServer server(m_lab, TestVpnServer::Tcp);
    server.addAccount(QStringLiteral("bob"), QStringLiteral("b\"o\\b"));
    const QString events = server.directory() + QStringLiteral("/events");
    // The server's client hooks append "up <name>" or "down <name>" to a file in its directory.
    // hookEvents returns an empty array while that file does not exist yet.
    server.setClientHooks(QStringLiteral("echo \"up $common_name\" >> '%1'").arg(events),
                          QStringLiteral("echo \"down $common_name\" >> '%1'").arg(events));
    const auto hookEvents = [&] {
        QFile file(events);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    auto vpn = VPNConnection::instance();
    // Back well within the bound: the tunnel comes up again and is not ended.
    vpn->setAttemptTimeout(20000);
    QSignalSpy status(vpn.get(), &VPNConnection::statusChanged);
    QSignalSpy timedOut(vpn.get(), &VPNConnection::attemptTimedOut);
    vpn->connect(server.clientConfig(), QStringLiteral("bob"), QStringLiteral("b\"o\\b"));
    QTRY_COMPARE_WITH_TIMEOUT(statuses(status).last(), int(Connected), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(hookEvents(), QByteArray("up bob\n"), 10000);

    // Cleared so that only statuses after the server stop are checked.
    status.clear();
    server.stop();
    QTRY_VERIFY_WITH_TIMEOUT(statuses(status).contains(Connecting), 30000);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(statuses(status).last(), int(Connected), 60000);
    // Lost and found again: Connecting for each attempt in between (however
    // many OpenVPN made), then Connected; never Disconnected.
    QList<int> seen = statuses(status);
    // takeLast removes the final Connected. At least one status must remain before it, and all of
    // them must be Connecting.
    QCOMPARE(seen.takeLast(), int(Connected));
    QVERIFY(!seen.isEmpty());
    QCOMPARE(seen.count(Connecting), seen.size());
    QCOMPARE(timedOut.count(), 0);

    vpn->disconnect();
    QCOMPARE(statuses(status).last(), int(Disconnected));
    QTRY_COMPARE_WITH_TIMEOUT(clientProcesses(), 0, 1000);
    // endsWith leaves room for whatever the hooks wrote around the server restart; the last two
    // lines must be this session's up and down.
    QTRY_VERIFY_WITH_TIMEOUT(hookEvents().endsWith("up bob\ndown bob\n"), 10000);
}

void TestOpenVpnTunnel::everyRestartEndsConnected_data()
{
    // Adds the protocol, profileLines and changePush columns this case fetches.
    addServerRestartRows();
}

void TestOpenVpnTunnel::everyRestartEndsConnected()
{
    QFETCH(int, protocol);
    QFETCH(QString, profileLines);
    QFETCH(bool, changePush);
    TestVpnServer server(m_lab, TestVpnServer::Protocol(protocol));
    server.addAccount(QStringLiteral("alice"), QStringLiteral("s3cret"));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // Snapshot of the client's network state, compared after disconnect.
    const QStringList before = NetworkLab::clientState();

    auto vpn = VPNConnection::instance();
    vpn->setAttemptTimeout(30000);
    StatusTimes times;
    QSignalSpy timedOut(vpn.get(), &VPNConnection::attemptTimedOut);
    // What was in place the moment each Connected was shown.
    QList<QByteArray> atConnected;
    QObject receiver;
    // receiver is the context object, so this connection ends with the function. Each entry joins
    // resolv.conf and the IPv6 routes as they were when Connected was emitted.
    QObject::connect(vpn.get(), &VPNConnection::statusChanged, &receiver, [&](Status status) {
        if (status == Connected)
            atConnected << NetworkLab::resolvConf() + NetworkLab::routes(6);
    });
    vpn->connect(server.clientConfig() + profileLines, QStringLiteral("alice"), QStringLiteral("s3cret"));
    // Exactly Connecting then Connected before the server goes away.
    QTRY_COMPARE_WITH_TIMEOUT(times.statuses(), QList<int>({Connecting, Connected}), 30000);

    server.stop();
    // Three entries means the first status after the stop, a Connecting, has arrived.
    QTRY_COMPARE_WITH_TIMEOUT(times.statuses().size(), 3, 30000);
    // The pushed domain changes only for the second session, so a search line in the later
    // snapshot shows that the new push was applied.
    if (changePush)
        server.addPushedOption(QStringLiteral("dhcp-option DOMAIN ") + changedPushDomain());
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // Polls the echo service every 250 ms until the answer shows the exit address, or until 90 s
    // since StatusTimes was made. carrying is when the tunnel worked again.
    qint64 carrying = -1;
    while (carrying < 0 && times.now() < 90000) {
        if (NetworkLab::askEcho(250) == NetworkLab::exitAddress())
            carrying = times.now();
    }
    QVERIFY2(carrying >= 0, qPrintable(server.log()));
    QTRY_COMPARE_WITH_TIMEOUT(times.statuses().last(), int(Connected), 10000);
    // Index 2 skips the first Connected and finds the one after the restart.
    const qint64 connected = times.timeOf(Connected, 2);
    qInfo("tunnel carried traffic again at %lld ms, Connected at %lld ms", carrying, connected);
    // Connected may come at most 2 s after the tunnel is already carrying traffic.
    QVERIFY2(connected - carrying <= 2000, qPrintable(QStringLiteral("%1 ms late").arg(connected - carrying)));
    // mid(2) drops the first Connecting and Connected.
    QList<int> seen = times.statuses().mid(2);
    QCOMPARE(seen.takeLast(), int(Connected));
    QCOMPARE(seen.count(Connecting), seen.size());
    QCOMPARE(timedOut.count(), 0);

    // DNS and the IPv6 block were there when Connected came back.
    QCOMPARE(atConnected.size(), 2);
    const QByteArray again = atConnected.last();
    QVERIFY2(again.contains("nameserver " + server.tunnelAddress().toLatin1() + '\n'), again.constData());
    // The IPv6 unreachable route must already be in place when Connected is shown.
    QVERIFY2(again.contains("unreachable ::/1"), again.constData());
    // A search line is present exactly when this row changed the push.
    QCOMPARE(again.contains("search " + changedPushDomain().toLatin1()), changePush);
    QCOMPARE(NetworkLab::resolve(NetworkLab::testName()), NetworkLab::vpnAnswer());

    vpn->disconnect();
    QTRY_COMPARE_WITH_TIMEOUT(clientProcesses(), 0, 10000);
    // On failure the message lists what still differs from the state before connecting.
    QTRY_VERIFY2_WITH_TIMEOUT(NetworkLab::clientState() == before, qPrintable(NetworkLab::changesSince(before)), 10000);
}

void TestOpenVpnTunnel::networkChangeRestartsAtOnce_data()
{
    // Adds the moved column.
    addNetworkChangeRows();
}

void TestOpenVpnTunnel::networkChangeRestartsAtOnce()
{
    QFETCH(bool, moved);
    const QStringList before = NetworkLab::clientState();
    auto vpn = VPNConnection::instance();
    // 40 s keeps the attempt timeout from ending the tunnel during the 10 s outage in the
    // link-down row.
    vpn->setAttemptTimeout(40000);
    StatusTimes times;
    QSignalSpy timedOut(vpn.get(), &VPNConnection::attemptTimedOut);
    vpn->connect(m_udp->clientConfig(), QStringLiteral("alice"), QStringLiteral("s3cret"));
    QTRY_COMPARE_WITH_TIMEOUT(times.statuses(), QList<int>({Connecting, Connected}), 30000);

    // OpenVPN alone notices either only by its ping-restart (10 s here,
    // 60-120 s at most providers).
    qint64 changed = times.now();
    // Moving the home network must start a new attempt within 1 s, and the time is taken right
    // after the move.
    if (moved) {
        QVERIFY(m_lab.moveHome(true));
        changed = times.now();
        QTRY_VERIFY_WITH_TIMEOUT(times.statuses().size() > 2, 1000);
    } else {
        QVERIFY(m_lab.setHomeLink(false));
        QTRY_VERIFY_WITH_TIMEOUT(times.statuses().size() > 2, 1000);
        QTest::qWait(10000);
        QVERIFY2(m_lab.setHomeLink(true), qPrintable(m_lab.errorString()));
        changed = times.now();
    }
    QTRY_COMPARE_WITH_TIMEOUT(times.statuses().last(), int(Connected), 20000);
    // If the change was at 12000 ms and the second Connected came at 14100 ms, back is 2100 and
    // passes the 3000 ms limit.
    const qint64 back = times.timeOf(Connected, 2) - changed;
    qInfo("Connected again %lld ms after the network %s", back, moved ? "moved" : "came back");
    QVERIFY2(back <= 3000, qPrintable(QString::number(back)));
    QCOMPARE(NetworkLab::askEcho(), NetworkLab::exitAddress());
    QCOMPARE(timedOut.count(), 0);

    // Moves home back and waits until exactly one status follows the latest Connecting and that
    // status is Connected.
    if (moved) {
        QVERIFY(m_lab.moveHome(false));
        QTRY_COMPARE_WITH_TIMEOUT(times.statuses().size(), times.statuses().lastIndexOf(Connecting) + 2, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(times.statuses().last(), int(Connected), 20000);
    }
    vpn->disconnect();
    QTRY_COMPARE_WITH_TIMEOUT(clientProcesses(), 0, 10000);
    // The client's network state must match the snapshot taken before connecting.
    QTRY_VERIFY2_WITH_TIMEOUT(NetworkLab::clientState() == before, qPrintable(NetworkLab::changesSince(before)), 10000);
}

void TestOpenVpnTunnel::announceResume()
{
    // A second named connection to the same private bus. It claims logind's service name and emits
    // PrepareForSleep with false, the signal sent on resume.
    QDBusConnection logind = QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("stand-in logind"));
    QVERIFY(logind.isConnected());
    QVERIFY(logind.registerService(QStringLiteral("org.freedesktop.login1")));
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PrepareForSleep"));
    signal << false;
    QVERIFY(logind.send(signal));
}

void TestOpenVpnTunnel::resumeRestartsWithAFreshBound()
{
    // A local TCP server for this case alone; stopping it does not touch m_udp.
    TestVpnServer server(m_lab, TestVpnServer::Tcp);
    server.addAccount(QStringLiteral("alice"), QStringLiteral("s3cret"));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    auto vpn = VPNConnection::instance();
    vpn->setAttemptTimeout(kBoundMs);
    StatusTimes times;
    QSignalSpy timedOut(vpn.get(), &VPNConnection::attemptTimedOut);
    vpn->connect(server.clientConfig(), QStringLiteral("alice"), QStringLiteral("s3cret"));
    QTRY_COMPARE_WITH_TIMEOUT(times.statuses(), QList<int>({Connecting, Connected}), 30000);

    // Woken while connected: the tunnel starts over at once.
    const qint64 woken = times.now();
    announceResume();
    QTRY_VERIFY_WITH_TIMEOUT(times.statuses().size() > 2, 2000);
    // The new Connecting must come within 1 s of the resume signal.
    QVERIFY2(times.timeOf(Connecting, 2) - woken < 1000, qPrintable(QString::number(times.timeOf(Connecting, 2) - woken)));
    QTRY_COMPARE_WITH_TIMEOUT(times.statuses().last(), int(Connected), 20000);

    // Woken during an attempt: it gets the whole bound again.
    server.stop();
    QTRY_COMPARE_WITH_TIMEOUT(times.statuses().last(), int(Connecting), 10000);
    QTest::qWait(kBoundMs / 2);
    const qint64 wokenAgain = times.now();
    announceResume();
    QTRY_VERIFY_WITH_TIMEOUT(times.statuses().contains(Disconnected), kBoundMs + 10000);
    const qint64 ended = times.timeOf(Disconnected) - wokenAgain;
    QVERIFY2(ended >= kBoundMs && ended < kBoundMs + 3000, qPrintable(QString::number(ended)));
    // Exactly one attemptTimedOut for the whole case.
    QCOMPARE(timedOut.count(), 1);
}

void TestOpenVpnTunnel::silentTunnelIsRestartedThenEnded()
{
    // A server whose packets stop coming back while the client still sends;
    // the client ignores the server's keepalive so that only the engine can
    // tell.
    TestVpnServer server(m_lab, TestVpnServer::Udp);
    server.addAccount(QStringLiteral("alice"), QStringLiteral("s3cret"));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // 5 s without incoming packets while sending counts as a silent tunnel.
    constexpr int kSilentMs = 5000;
    auto vpn = VPNConnection::instance();
    vpn->setAttemptTimeout(kBoundMs);
    vpn->setSilentTunnelMs(kSilentMs);
    StatusTimes times;
    QSignalSpy timedOut(vpn.get(), &VPNConnection::attemptTimedOut);
    // pull-filter drops the server's pushed ping options, so OpenVPN's own keepalive cannot end
    // the tunnel first.
    vpn->connect(server.clientConfig() + QStringLiteral("pull-filter ignore \"ping\"\n"), QStringLiteral("alice"),
                 QStringLiteral("s3cret"));
    QTRY_COMPARE_WITH_TIMEOUT(times.statuses(), QList<int>({Connecting, Connected}), 30000);
    // Idle: nothing goes out, so nothing is missing.
    QTest::qWait(kSilentMs + 2000);
    QCOMPARE(times.statuses().size(), 2);

    // Run on the Internet node. The table drops UDP to and from the server's port at priority -10,
    // ahead of default-priority filter chains.
    const QStringList drop = m_lab.commandOn(NetworkLab::Internet)
                             + QStringList{QStringLiteral("nft"), QStringLiteral("add table inet silence { chain in { type filter hook "
                                                                  "input priority -10; udp dport %1 drop; }; chain out { type "
                                                                  "filter hook output priority -10; udp sport %1 drop; }; }")
                                                                  .arg(server.port())};
    // execute returns the command's exit code, and 0 means the table was added.
    QVERIFY(QProcess::execute(drop.first(), drop.mid(1)) == 0);
    const qint64 silenced = times.now();
    // Something to send: lookups and requests that get no answer.
    while (times.statuses().size() == 2 && times.now() - silenced < kSilentMs + 10000)
        NetworkLab::askEcho(500);
    // The restart must come between 5000 and 8000 ms after the drop began.
    const qint64 restarted = times.timeOf(Connecting, 2) - silenced;
    QVERIFY2(restarted >= kSilentMs && restarted < kSilentMs + 3000, qPrintable(QString::number(restarted)));
    // The restarted attempt also gets no answer, so the bound runs out and the tunnel ends.
    QTRY_VERIFY_WITH_TIMEOUT(times.statuses().contains(Disconnected), kBoundMs + 10000);
    QCOMPARE(timedOut.count(), 1);
    // Removes the table again so later traffic on that port gets through.
    const QStringList undrop = m_lab.commandOn(NetworkLab::Internet)
                               + QStringList{QStringLiteral("nft"), QStringLiteral("delete table inet silence")};
    QCOMPARE(QProcess::execute(undrop.first(), undrop.mid(1)), 0);
}

void TestOpenVpnTunnel::changedAuthorityEndsWithinTheBound()
{
    // A cached profile of a provider that has since changed its certificate
    // authority: OpenVPN refuses the server and retries for ever by itself.
    const auto server = anotherServer();
    // Taken before the renewal, so this profile carries the old authority.
    const QString stale = server->clientConfig();
    // After the renewal the server presents a certificate the stale profile cannot verify.
    QVERIFY2(server->renewCertificates(), qPrintable(server->errorString()));
    const QStringList before = NetworkLab::clientState();

    auto vpn = VPNConnection::instance();
    vpn->setAttemptTimeout(kBoundMs);
    StatusTimes times;
    QSignalSpy timedOut(vpn.get(), &VPNConnection::attemptTimedOut);
    vpn->connect(stale, QStringLiteral("alice"), QStringLiteral("s3cret"));
    QTRY_VERIFY_WITH_TIMEOUT(times.statuses().contains(Disconnected), kBoundMs + 10000);
    // Measured from StatusTimes, made just before connect; the end must fall between 6000 and 9000
    // ms.
    const qint64 ended = times.timeOf(Disconnected);
    QVERIFY2(ended >= kBoundMs && ended < kBoundMs + 3000, qPrintable(QString::number(ended)));
    QCOMPARE(timedOut.count(), 1);
    // The timeout names the certificate as its reason.
    QCOMPARE(timedOut.at(0).at(0).value<FailureReason>(), FailureReason::Certificate);
    QTRY_COMPARE_WITH_TIMEOUT(clientProcesses(), 0, 10000);
    QTRY_VERIFY2_WITH_TIMEOUT(NetworkLab::clientState() == before, qPrintable(NetworkLab::changesSince(before)), 10000);
    // One end, nothing after it.
    QTest::qWait(1000);
    QList<int> seen = times.statuses();
    QCOMPARE(seen.takeLast(), int(Disconnected));
    QCOMPARE(seen.count(Connecting), seen.size());
}

void TestOpenVpnTunnel::serverGoneForGoodEndsAfterTheBound_data()
{
    // Protocol is stored as int and cast back with TestVpnServer::Protocol.
    QTest::addColumn<int>("protocol");
    QTest::newRow("tcp") << int(TestVpnServer::Tcp);
    // OpenVPN notices a silent UDP server only by its ping-restart (10 s).
    QTest::newRow("udp") << int(TestVpnServer::Udp);
}

void TestOpenVpnTunnel::serverGoneForGoodEndsAfterTheBound()
{
    QFETCH(int, protocol);
    TestVpnServer server(m_lab, TestVpnServer::Protocol(protocol));
    server.addAccount(QStringLiteral("alice"), QStringLiteral("s3cret"));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const QStringList before = NetworkLab::clientState();

    auto vpn = VPNConnection::instance();
    vpn->setAttemptTimeout(kBoundMs);
    StatusTimes times;
    QSignalSpy timedOut(vpn.get(), &VPNConnection::attemptTimedOut);
    // persist-tun keeps the device and the default route through it while
    // OpenVPN retries: until the end nothing gets out.
    vpn->connect(server.clientConfig() + QStringLiteral("persist-tun\n"), QStringLiteral("alice"),
                 QStringLiteral("s3cret"));
    QTRY_COMPARE_WITH_TIMEOUT(times.statuses(), QList<int>({Connecting, Connected}), 30000);
    // Traffic goes out through the tunnel's exit before the server is stopped.
    QCOMPARE(NetworkLab::askEcho(), NetworkLab::exitAddress());
    // Up for longer than the bound first: the count starts with the loss.
    QTest::qWait(kBoundMs);

    server.stop();
    // Up to 15 s for OpenVPN to notice the loss, plus the bound, plus margin.
    QTRY_VERIFY_WITH_TIMEOUT(times.statuses().contains(Disconnected), 15000 + kBoundMs + 10000);
    // The first Connecting from index 2 on marks the loss.
    const qint64 lost = times.timeOf(Connecting, 2);
    const qint64 ended = times.timeOf(Disconnected);
    QVERIFY(lost >= 0);
    // If the loss was at 20000 ms and the end at 26500 ms, the difference is 6500 and passes.
    QVERIFY2(ended - lost >= kBoundMs && ended - lost < kBoundMs + 3000,
             qPrintable(QStringLiteral("lost at %1, ended at %2").arg(lost).arg(ended)));
    QList<int> seen = times.statuses();
    QCOMPARE(seen.mid(0, 2), QList<int>({Connecting, Connected}));
    QCOMPARE(seen.takeLast(), int(Disconnected));
    // After takeLast, everything between the first Connected and the end must be Connecting.
    QCOMPARE(seen.mid(2).count(Connecting), seen.size() - 2);
    QCOMPARE(timedOut.count(), 1);
    QCOMPARE(timedOut.at(0).at(0).value<FailureReason>(), FailureReason::Unreachable);

    // The network as it was before the tunnel.
    QTRY_COMPARE_WITH_TIMEOUT(clientProcesses(), 0, 10000);
    QTRY_VERIFY2_WITH_TIMEOUT(NetworkLab::clientState() == before, qPrintable(NetworkLab::changesSince(before)), 10000);
    // Traffic and lookups go by the home network again.
    QCOMPARE(NetworkLab::askEcho(), NetworkLab::homeAddress());
    QCOMPARE(NetworkLab::resolve(NetworkLab::testName()), NetworkLab::homeAnswer());
}

void TestOpenVpnTunnel::refusedServerKeepsOpenVpnsPace()
{
    // A gateway that is down refuses every connection. OpenVPN alone backs
    // off between attempts; through the engine it must not try more often.
    // Nothing listens on the discard port of the VPN server's address.
    const QString refused = QStringLiteral("remote %1 9\n").arg(NetworkLab::vpnServerAddress());
    QString config = m_udp->clientConfig();
    // Switching to TCP turns a dead remote into a refused connection, not silence.
    config.replace(QStringLiteral("proto udp\n"), QStringLiteral("proto tcp-client\n"));
    config.replace(QStringLiteral("remote %1 %2\n").arg(NetworkLab::vpnServerAddress()).arg(m_udp->port()), refused);
    // Checks that both replacements matched the profile's actual lines.
    QVERIFY(config.contains(refused));

    QTemporaryDir dir;
    // OpenVPN alone reads the username and password from this file, one per line, through
    // auth-user-pass with a path.
    QFile credentials(dir.filePath(QStringLiteral("credentials")));
    QVERIFY(credentials.open(QIODevice::WriteOnly));
    credentials.write("alice\ns3cret\n");
    credentials.close();
    QFile aloneConfig(dir.filePath(QStringLiteral("alone.conf")));
    QVERIFY(aloneConfig.open(QIODevice::WriteOnly));
    // A copy is edited, because replace changes the string in place and config must stay unchanged
    // for the engine.
    aloneConfig.write(QString(config).replace(QStringLiteral("auth-user-pass\n"),
                                              QStringLiteral("auth-user-pass %1\n").arg(credentials.fileName()))
                          .toUtf8());
    aloneConfig.close();

    // Both side by side over the same span.
    const int spanMs = 10000;
    // OpenVPN alone with the same profile. Merged channels put all its output into one stream,
    // which is counted after the span.
    QProcess alone;
    alone.setProcessChannelMode(QProcess::MergedChannels);
    alone.start(NetworkLab::openvpnProgram(),
                {"--config", aloneConfig.fileName(), "--verb", "3", "--suppress-timestamps"});
    QVERIFY(alone.waitForStarted());
    // The counter is reset and the handler installed only for the span the engine runs; the
    // previous handler is back before counting.
    engineRestarts = 0;
    previousHandler = qInstallMessageHandler(countRestarts);
    auto vpn = VPNConnection::instance();
    QSignalSpy status(vpn.get(), &VPNConnection::statusChanged);
    vpn->connect(config, QStringLiteral("alice"), QStringLiteral("s3cret"));
    QTest::qWait(spanMs);
    const int engine = engineRestarts;
    qInstallMessageHandler(previousHandler);
    // Counts the same restart line in the standalone process's output.
    const int byItself = QString::fromLocal8Bit(alone.readAll()).count(QStringLiteral("process restarting"));
    alone.kill();
    alone.waitForFinished();

    qInfo("restarts in %d ms: engine %d, openvpn alone %d", spanMs, engine, byItself);
    QVERIFY(byItself > 0);
    // The engine may restart at most 2 times more than OpenVPN alone over the same 10 s.
    QVERIFY2(engine <= byItself + 2, qPrintable(QStringLiteral("%1 against %2").arg(engine).arg(byItself)));
    // Still trying, never given up for good.
    QVERIFY(engine >= 1);
    QVERIFY(!statuses(status).contains(Disconnected));
}

std::unique_ptr<TestVpnServer> TestOpenVpnTunnel::anotherServer()
{
    // A start failure is only logged here. Some callers check isRunning, and the rest find out
    // when connecting.
    std::unique_ptr<TestVpnServer> server(new TestVpnServer(m_lab, TestVpnServer::Udp));
    server->addAccount(QStringLiteral("alice"), QStringLiteral("s3cret"));
    if (!server->start())
        qWarning().noquote() << server->errorString();
    return server;
}

void TestOpenVpnTunnel::anotherServerStartsAfterTheFirstOpenVpnEnded()
{
    // A fixed device, as real servers and Windows adapters have: a second
    // OpenVPN started while the first still holds tun0 would fail.
    const auto first = anotherServer();
    const auto second = anotherServer();
    QVERIFY(first->isRunning() && second->isRunning());

    auto vpn = VPNConnection::instance();
    QSignalSpy status(vpn.get(), &VPNConnection::statusChanged);
    ProcessWatch watch;
    // Both profiles name the same fixed device, so the second OpenVPN needs tun0 to be free.
    vpn->connect(first->clientConfig(QStringLiteral("tun0")), QStringLiteral("alice"), QStringLiteral("s3cret"));
    QTRY_COMPARE_WITH_TIMEOUT(statuses(status).last(), int(Connected), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(tun0Address().startsWith(first->tunnelSubnet().section(QLatin1Char('.'), 0, 2) + QLatin1Char('.')), 10000);

    // The programs connect to the newly chosen server as soon as Disconnected
    // arrives; here it follows at once.
    status.clear();
    // disconnect and connect with no event loop turn between them. Both statuses are emitted
    // before connect returns.
    vpn->disconnect();
    vpn->connect(second->clientConfig(QStringLiteral("tun0")), QStringLiteral("alice"), QStringLiteral("s3cret"));
    QCOMPARE(statuses(status), QList<int>({Disconnected, Connecting}));
    QTRY_COMPARE_WITH_TIMEOUT(statuses(status).last(), int(Connected), 30000);
    QCOMPARE(statuses(status), QList<int>({Disconnected, Connecting, Connected}));
    QTRY_VERIFY_WITH_TIMEOUT(tun0Address().startsWith(second->tunnelSubnet().section(QLatin1Char('.'), 0, 2) + QLatin1Char('.')), 10000);
    // The watch never saw two client processes at once: the second started only after the first
    // ended.
    QCOMPARE(watch.most(), 1);
}

void TestOpenVpnTunnel::quitLetsOpenVpnEndFirst()
{
    const auto server = anotherServer();
    QVERIFY(server->isRunning());
    const QStringList before = NetworkLab::clientState();
    QWidget window;
    // The empty callback leaves the tray with nothing extra to run.
    ConnectionTray tray(&window, [] {});
    auto vpn = VPNConnection::instance();
    // Queued, so the tray learns of each status through the event loop.
    QObject::connect(vpn.get(), &VPNConnection::statusChanged, &tray, &ConnectionTray::onStatusChanged,
                     Qt::QueuedConnection);
    vpn->connect(server->clientConfig(QStringLiteral("tun0")), QStringLiteral("alice"), QStringLiteral("s3cret"));
    QTRY_COMPARE_WITH_TIMEOUT(tray.status(), int(Connected), 30000);
    QVERIFY(tun0Exists());

    // The queued quit runs inside exec below. The loop must end only after OpenVPN has ended.
    QTimer::singleShot(0, &tray, &ConnectionTray::quit);
    QTimer watchdog;
    // Ends the loop with 99 after 30 s, so a quit that never finishes fails the compare and does
    // not hang.
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(30000);
    // 0 means quit ended the loop, not the watchdog.
    QCOMPARE(QCoreApplication::exec(), 0);
    // What is left the moment the program would end.
    QCOMPARE(clientProcesses(), 0);
    QVERIFY(!tun0Exists());
    QVERIFY2(NetworkLab::clientState() == before, qPrintable(NetworkLab::changesSince(before)));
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
    // Before connecting, the echo and the lookup go by the home network.
    QCOMPARE(NetworkLab::askEcho(), NetworkLab::homeAddress());
    QCOMPARE(NetworkLab::resolve(NetworkLab::testName()), NetworkLab::homeAnswer());

    auto vpn = VPNConnection::instance();
    QSignalSpy status(vpn.get(), &VPNConnection::statusChanged);
    vpn->connect(m_udp->clientConfig(), QStringLiteral("alice"), QStringLiteral("s3cret"));
    // value(size - 1) returns 0 on an empty list, where last() would assert before the first
    // status arrives.
    QTRY_COMPARE_WITH_TIMEOUT(statuses(status).value(statuses(status).size() - 1), int(Connected), 30000);
    QCOMPARE(NetworkLab::askEcho(), NetworkLab::exitAddress());
    QCOMPARE(NetworkLab::resolve(NetworkLab::testName()), NetworkLab::vpnAnswer());
    QVERIFY(NetworkLab::resolvConf().contains("nameserver " + m_udp->tunnelAddress().toLatin1() + '\n'));
    QVERIFY(NetworkLab::routes().contains(" dev tun"));
    // IPv6 does not go around the IPv4-only tunnel: refused at once.
    const qint64 refusedAfter = NetworkLab::ipv6EchoRefusedAfterMs();
    QVERIFY2(refusedAfter >= 0 && refusedAfter < 100, qPrintable(QString::number(refusedAfter)));

    // SIGKILL gives OpenVPN no chance to undo anything, so routes and DNS must be restored by the
    // engine alone.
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
    // IPv6 works again by the home network once the block is removed.
    QCOMPARE(NetworkLab::askEchoAt(NetworkLab::echo6Url()), NetworkLab::homeAddress6());
    QCOMPARE(NetworkLab::resolve(NetworkLab::testName()), NetworkLab::homeAnswer());
}

void TestOpenVpnTunnel::openVpnRunsNoProgramOnItsWay()
{
    // The tunnel's events come from our plugin inside OpenVPN: the OpenVPN
    // that got there may not run any program at all (--script-security 1, the
    // last word on its command line), and has no script hook.
    auto vpn = VPNConnection::instance();
    QSignalSpy status(vpn.get(), &VPNConnection::statusChanged);
    vpn->connect(m_udp->clientConfig(), QStringLiteral("alice"), QStringLiteral("s3cret"));
    QTRY_COMPARE_WITH_TIMEOUT(statuses(status).value(statuses(status).size() - 1), int(Connected), 30000);
    QVERIFY(NetworkLab::resolvConf().contains("nameserver " + m_udp->tunnelAddress().toLatin1() + '\n'));
    const QList<qint64> clients = NetworkLab::clientOpenVpnProcesses();
    QCOMPARE(clients.size(), 1);
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(clients.first()));
    QVERIFY(cmdline.open(QIODevice::ReadOnly));
    // /proc cmdline separates the arguments with NUL bytes.
    const QList<QByteArray> words = cmdline.readAll().split('\0');
    // The last --script-security on a command line counts. If none is present, lastIndexOf gives
    // -1 and value(0) is the program path, which fails the compare.
    QCOMPARE(words.value(words.lastIndexOf("--script-security") + 1), QByteArray("1"));
    QVERIFY(words.contains("--plugin"));
    // No script hook option may appear on the command line.
    for (const char *hook : {"--up", "--route-up", "--down", "--route-pre-down", "--ipchange", "--tls-verify"})
        QVERIFY2(!words.contains(hook), hook);
    // The profile itself does not set script-security, so the 1 comes from the engine's command
    // line.
    QVERIFY(!m_udp->clientConfig().contains(QStringLiteral("script-security")));
    vpn->disconnect();
    QTRY_COMPARE_WITH_TIMEOUT(clientProcesses(), 0, 10000);
}

void TestOpenVpnTunnel::tunnelAsRootIsJournalledAndBlocksUntilDisconnected()
{
    // The program's own OpenVPN as root uses the service's journal and the
    // same firewall block.
    QTemporaryDir state;
    // Points the engine's state directory at a temporary one; it is unset at the end of the case.
    qputenv("MARVESSA_STATE_DIR", QFile::encodeName(state.path()));
    const QStringList before = NetworkLab::clientState();
    // Reads the whole firewall ruleset, waiting up to 10 s for nft to finish.
    auto nftRuleset = [] {
        QProcess nft;
        nft.start(QStringLiteral("nft"), {QStringLiteral("list"), QStringLiteral("ruleset")});
        nft.waitForFinished(10000);
        return nft.readAllStandardOutput();
    };
    const QByteArray rulesetBefore = nftRuleset();
    auto vpn = VPNConnection::instance();
    QSignalSpy status(vpn.get(), &VPNConnection::statusChanged);
    vpn->connect(m_udp->clientConfig(), accounts().first().username, accounts().first().password);
    QTRY_VERIFY2_WITH_TIMEOUT(statuses(status).contains(Connected), qPrintable(m_udp->log()), 30000);
    // Exactly one file in the state directory while connected.
    QCOMPARE(QDir(state.path()).entryList(QDir::Files).size(), 1);
    // The engine's firewall table is present while the tunnel is up.
    QVERIFY(nftRuleset().contains("table inet marvessa_vpn"));
    vpn->disconnect();
    // Runners go once the process end has been handled, so the checks below see the final state.
    QTRY_VERIFY_WITH_TIMEOUT(VPNConnection::instance()->findChildren<OpenVpnRunner *>().isEmpty(), 10000);
    // The state file and the firewall table are gone, and the ruleset matches the one before
    // connecting.
    QCOMPARE(QDir(state.path()).entryList(QDir::Files), QStringList());
    QCOMPARE(nftRuleset(), rulesetBefore);
    QVERIFY2(NetworkLab::clientState() == before, qPrintable(NetworkLab::changesSince(before)));
    qunsetenv("MARVESSA_STATE_DIR");
}

QTEST_MAIN(TestOpenVpnTunnel)
#include "tst_openvpntunnel.moc"
