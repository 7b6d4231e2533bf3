// The tunnel service as installed: run as root, asked by programs and callers
// that run as unprivileged users (setpriv with ids of our own; no users or
// groups are added), a real OpenVPN in the network lab, inside the private
// namespaces the test runner makes.
//
// engine_caller is the programs' engine; tunnel_caller speaks the service's
// protocol directly and plays OpenVPN's management peer itself.
#include "networklab.h"
#include "pinnedsocket.h"
#include "providerprofiles.h"
#include "serverrestart.h"
#include "standinresolved.h"
#include "servicelog.h"
#include "testvpnserver.h"
#include "trafficstream.h"
#include "tunnelprotocol.h"
#include "unprivilegedcaller.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint kGroup = 64100; // the service's group, given as a number
constexpr uint kMember = 64011;
constexpr uint kOutsider = 64012;
constexpr uint kOtherMember = 64013;
constexpr uint kThird = 64014;
constexpr uint kManyFirst = 64020; // kMany users from here on
constexpr int kMany = 8;

// What the service once acted on when it was anywhere in a line of OpenVPN's
// output: removing the home network's default route at the end, a resolver of
// the text's choosing, a tunnel taken as complete.
const QStringList kForgedLines{
    QStringLiteral("net_route_v4_add: 0.0.0.0/0 via 198.51.100.1 dev [NULL] table 0 metric -1"),
    QStringLiteral("PUSH: Received control message: 'PUSH_REPLY,dhcp-option DNS 203.0.113.99'"),
    QStringLiteral("Initialization Sequence Completed"),
};
const QByteArray kForgedResolver = "203.0.113.99";

// The service's command as its unit runs it, as far as this can be had
// without systemd: only the capabilities of the unit's CapabilityBoundingSet,
// and no new privileges.
QStringList sandboxed(const QStringList &command)
{
    QFile unit(QStringLiteral(SERVICE_UNIT));
    if (!unit.open(QIODevice::ReadOnly))
        return {};
    QStringList caps{QStringLiteral("-all")};
    for (const QByteArray &line : unit.readAll().split('\n')) {
        if (!line.startsWith("CapabilityBoundingSet="))
            continue;
        for (const QByteArray &cap : line.mid(int(qstrlen("CapabilityBoundingSet="))).split(' '))
            caps << QStringLiteral("+") + QString::fromLatin1(cap.toLower().mid(4)); // without "cap_"
    }
    return QStringList{QStandardPaths::findExecutable(QStringLiteral("setpriv")), QStringLiteral("--no-new-privs"),
                       QStringLiteral("--bounding-set"), caps.join(QLatin1Char(',')), QStringLiteral("--")}
           + command;
}

using Caller = UnprivilegedCaller;

// The main table and the resolver file byte for byte as `routes` and
// `resolvConf`, and `openVpns` OpenVPN processes of callers running.
#define EXPECT_STATE(expectedRoutes, expectedResolvConf, expectedOpenVpns)                         \
    do {                                                                                           \
        QTRY_COMPARE_WITH_TIMEOUT(NetworkLab::clientOpenVpnProcesses().size(), expectedOpenVpns, 5000); \
        QTRY_COMPARE_WITH_TIMEOUT(NetworkLab::routes(), expectedRoutes, 5000);                     \
        QTRY_COMPARE_WITH_TIMEOUT(NetworkLab::resolvConf(), expectedResolvConf, 5000);             \
    } while (false)

// Runs `ip` in the test's own network namespace.
bool ip(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("ip"), arguments) == 0;
}

// A service of its own for a test, on its own socket; stopped (SIGTERM) when
// it goes. `wrapper` runs in front of it (prlimit).
class ServiceRun
{
public:
    ServiceRun(const QString &socket, const QString &runtimeDir, const QStringList &extra = {},
               const QStringList &wrapper = {},
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
        : m_socket(socket)
    {
        const QStringList command = wrapper
                                    + sandboxed(QStringList{UnprivilegedCaller::binary(QStringLiteral("marvessa-vpn-service")),
                                                            QStringLiteral("--socket"), socket, QStringLiteral("--group"),
                                                            QString::number(kGroup), QStringLiteral("--runtime-dir"),
                                                            runtimeDir, QStringLiteral("--state-dir"),
                                                            runtimeDir + QStringLiteral(".state")}
                                                + extra);
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(command.first(), command.mid(1));
    }
    ~ServiceRun()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }
    bool waitReady() { return waitForLog(QStringLiteral("Service Ready"), 10000); }
    bool waitForLog(const QString &text, int timeoutMs = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!log().contains(text)) {
            if (timer.elapsed() > timeoutMs || m_process.state() == QProcess::NotRunning)
                return false;
            m_process.waitForReadyRead(50);
        }
        return true;
    }
    QString log()
    {
        m_process.waitForReadyRead(0);
        m_log += QString::fromLocal8Bit(m_process.readAll());
        return m_log;
    }
    QString socket() const { return m_socket; }
    QProcess &process() { return m_process; }

private:
    QString m_socket;
    QProcess m_process;
    QString m_log;
};

// This machine's (the client side's) whole nftables ruleset.
QByteArray nftRuleset()
{
    QProcess nft;
    nft.start(QStandardPaths::findExecutable(QStringLiteral("nft"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")}),
              {QStringLiteral("list"), QStringLiteral("ruleset")});
    nft.waitForFinished(10000);
    return nft.readAllStandardOutput();
}

// A connection of the test's own (root) that speaks the protocol by hand.
std::unique_ptr<QLocalSocket> connectTo(const QString &socket)
{
    auto connection = std::make_unique<QLocalSocket>();
    connection->connectToServer(socket);
    return connection->waitForConnected(5000) ? std::move(connection) : nullptr;
}

// The first line the service answers on `connection`, or "".
QByteArray answerOn(QLocalSocket *connection, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!connection->canReadLine() && timer.elapsed() < timeoutMs
           && connection->state() == QLocalSocket::ConnectedState)
        connection->waitForReadyRead(50);
    return connection->canReadLine() ? connection->readLine().trimmed() : connection->readAll();
}

} // namespace

class TestTunnelService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void programOfAMemberConnectsThroughTheService();
    void managementPeerIsTheOpenVpnTheServiceNamed();
    void profileForWindowsConnectsOnLinux();
    void programOfAnOutsiderIsToldWhatToDo();
    void refusedOptions_data();
    void refusedOptions();
    void rootMayPassAnyOption();
    void killedProgramLeavesNoTunnelNorDns();
    void otherUserReachesNeitherSocketNorTunnel();
    void takesTheSocketSystemdPassesAndEndsTunnelsWhenStopped();
    void openVpnReachesTheCheckedSocketEvenIfItsNameIsSwapped();
    void aHungDnsToolStallsNoOtherTunnel();
    void listenerKeepsAcceptingWhenDescriptorsRanOut();
    void oneTunnelPerUserAndAGlobalCap();
    void connectionAndUnfinishedRequestCaps();
    void callerThatDoesNotReadLosesItsTunnel();
    void restartLoopEndsTheTunnel();
    void managementRefusalsAreGeneric_data();
    void managementRefusalsAreGeneric();
    void refusedOutsidersAreLoggedOncePerMinute();
    void stoppingTheServiceEndsManyTunnelsInTime();
    void forgedLogTextChangesNothing_data();
    void forgedLogTextChangesNothing();
    void twoTunnelsLeaveTheResolverFileAsBefore_data();
    void twoTunnelsLeaveTheResolverFileAsBefore();
    void dnsPushedTheNewWayIsApplied();
    void ipv6BesideTheTunnel_data();
    void ipv6BesideTheTunnel();
    void everyRestartEndsConnected_data();
    void everyRestartEndsConnected();
    void networkChangeRestartsAtOnce_data();
    void networkChangeRestartsAtOnce();
    void providerProfileConnects_data();
    void providerProfileConnects();
    void killedServiceIsUndoneByTheNextStart_data();
    void killedServiceIsUndoneByTheNextStart();
    void routesOpenVpnRemovedComeBack_data();
    void routesOpenVpnRemovedComeBack();
    void nothingLeavesOutsideTheTunnel_data();
    void nothingLeavesOutsideTheTunnel();
    void aTunnelThatKeepsTheDefaultRouteBlocksNothing();
    void programSwitchingServersLeavesNothingOutside();
    void aSecondTunnelMayNotRouteTheFirstOnesTraffic_data();
    void aSecondTunnelMayNotRouteTheFirstOnesTraffic();
    void aRouteThatCouldNotBeAddedEndsTheTunnel();
    void oneMemberCannotCrowdOutAnother();
    void oneMemberCannotFloodTheLog();
    void aServersDnsValuesAreBounded();
    void aPushedShortIpv6RouteKeepsTheBlock();

private:
    QString runtimeOf(uint uid) const { return m_dir.filePath(QString::number(uid)); }
    QString writeConfig(const QString &name, const QString &text);
    QStringList callerArguments(uint uid, const QString &config, const QString &service = QString(),
                                const QString &folder = QStringLiteral("caller")) const;
    QString serviceRuntime() const { return m_dir.filePath(QStringLiteral("service")); }
    void makeRuntimeFolder(uint uid);
    // A profile whose server refuses every connection (a closed local port).
    QString unreachableConfig();
    // `server`'s profile without the default route it pushes: tunnels that
    // route nothing of another's may run side by side.
    static QString withoutRedirect(const TestVpnServer &server);
    std::unique_ptr<Caller> startProgram(uint uid, const QList<uint> &groups, const QString &service = QString(),
                                         const QString &config = QString());

    QString serviceLog();

    NetworkLab m_lab;
    std::unique_ptr<TestVpnServer> m_vpn;
    std::unique_ptr<TestVpnServer> m_echoing; // pushes log text of its choice
    std::unique_ptr<TestVpnServer> m_vpn6; // pushes IPv6 as well
    QTemporaryDir m_dir;
    std::unique_ptr<ServiceRun> m_service;
    QString m_config;
    QByteArray m_resolvConf;
    QByteArray m_routes;
};

void TestTunnelService::initTestCase()
{
    QStringList unmet;
    if (!NetworkLab::unmetRequirements().isEmpty())
        unmet << NetworkLab::unmetRequirements();
    for (const char *tool : {"setpriv", "systemd-socket-activate"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            unmet << QLatin1String(tool);
    }
    if (!unmet.isEmpty()) {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL(qPrintable(QStringLiteral("missing: ") + unmet.join(QStringLiteral(", "))));
        QSKIP(qPrintable(QStringLiteral("missing: ") + unmet.join(QStringLiteral(", "))));
    }
    QVERIFY2(m_lab.start(), qPrintable(m_lab.errorString()));
    m_vpn.reset(new TestVpnServer(m_lab, TestVpnServer::Udp));
    m_vpn->addAccount(QStringLiteral("alice"), QStringLiteral("s3cret"));
    // One account a tunnel: the server ends an older session of the same name.
    for (int i = 0; i < kMany; ++i)
        m_vpn->addAccount(QStringLiteral("user%1").arg(i), QStringLiteral("s3cret"));
    QVERIFY2(m_vpn->start(), qPrintable(m_vpn->errorString()));
    m_echoing.reset(new TestVpnServer(m_lab, TestVpnServer::Udp));
    m_echoing->addAccount(QStringLiteral("alice"), QStringLiteral("s3cret"));
    // A pushed option ends at a comma: only the lines without one.
    for (const QString &line : kForgedLines) {
        if (!line.contains(QLatin1Char(',')))
            m_echoing->addPushedOption(QStringLiteral("echo msg ") + line);
    }
    QVERIFY2(m_echoing->start(), qPrintable(m_echoing->errorString()));

    // The users reach the service socket and the configurations below the
    // test's folder, and each has a private runtime folder there.
    QCOMPARE(::chmod(QFile::encodeName(m_dir.path()).constData(), 0711), 0);
    for (uint uid : {kMember, kOutsider, kOtherMember, kThird})
        makeRuntimeFolder(uid);
    for (int i = 0; i < kMany; ++i)
        makeRuntimeFolder(kManyFirst + uint(i));
    m_config = writeConfig(QStringLiteral("client.conf"), m_vpn->clientConfig());
    m_vpn6.reset(new TestVpnServer(m_lab, TestVpnServer::Udp));
    m_vpn6->setIpv6(true);
    m_vpn6->addAccount(QStringLiteral("alice"), QStringLiteral("s3cret"));
    QVERIFY2(m_vpn6->start(), qPrintable(m_vpn6->errorString()));

    m_service = std::make_unique<ServiceRun>(m_dir.filePath(QStringLiteral("service.socket")), serviceRuntime());
    QVERIFY2(m_service->waitReady(), qPrintable(m_service->log()));

    m_resolvConf = NetworkLab::resolvConf();
    m_routes = NetworkLab::routes();
}

void TestTunnelService::cleanupTestCase()
{
    m_service.reset();
}

void TestTunnelService::cleanup()
{
    QTRY_VERIFY_WITH_TIMEOUT(NetworkLab::clientOpenVpnProcesses().isEmpty(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(NetworkLab::resolvConf(), m_resolvConf, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(NetworkLab::routes(), m_routes, 5000);
    // The service keeps no configuration once a run is over, nor of a refused one.
    QTRY_COMPARE(QDir(serviceRuntime()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList());
}

QString TestTunnelService::withoutRedirect(const TestVpnServer &server)
{
    return server.clientConfig() + QStringLiteral("pull-filter ignore \"redirect-gateway\"\n");
}

QString TestTunnelService::unreachableConfig()
{
    QStringList lines = m_vpn->clientConfig().split(QLatin1Char('\n'));
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const QString &line) {
                                   return line.startsWith(QLatin1String("remote ")) || line.startsWith(QLatin1String("proto "));
                               }),
                lines.end());
    return writeConfig(QStringLiteral("unreachable.conf"),
                       lines.join(QLatin1Char('\n')) + QStringLiteral("proto tcp-client\nremote 127.0.0.1 9\n"));
}

void TestTunnelService::makeRuntimeFolder(uint uid)
{
    const QByteArray runtime = QFile::encodeName(runtimeOf(uid));
    QVERIFY(QDir().mkpath(runtimeOf(uid)));
    QCOMPARE(::chown(runtime.constData(), uid, uid), 0);
    QCOMPARE(::chmod(runtime.constData(), 0700), 0);
}

QString TestTunnelService::writeConfig(const QString &name, const QString &text)
{
    QFile file(m_dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(text.toUtf8());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadOther | QFileDevice::ReadGroup);
    return file.fileName();
}

QStringList TestTunnelService::callerArguments(uint uid, const QString &config, const QString &service,
                                               const QString &folder) const
{
    return {QStringLiteral("--service"),
            service.isEmpty() ? m_dir.filePath(QStringLiteral("service.socket")) : service,
            QStringLiteral("--folder"), runtimeOf(uid) + QLatin1Char('/') + folder, QStringLiteral("--config"), config};
}

std::unique_ptr<UnprivilegedCaller> TestTunnelService::startProgram(uint uid, const QList<uint> &groups, const QString &service,
                                                                   const QString &config)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MARVESSA_TUNNEL_SOCKET"),
                       service.isEmpty() ? m_dir.filePath(QStringLiteral("service.socket")) : service);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeOf(uid));
    environment.insert(QStringLiteral("TMPDIR"), runtimeOf(uid));
    environment.insert(QStringLiteral("HOME"), runtimeOf(uid));
    return std::make_unique<UnprivilegedCaller>(uid, groups, QStringLiteral("engine_caller"),
                                    QStringList{config.isEmpty() ? m_config : config, QStringLiteral("alice"),
                                                QStringLiteral("s3cret")},
                                    environment);
}

QString TestTunnelService::serviceLog()
{
    return m_service->log();
}

void TestTunnelService::programOfAMemberConnectsThroughTheService()
{
    QCOMPARE(NetworkLab::askEcho(), NetworkLab::homeAddress());
    QCOMPARE(NetworkLab::resolve(NetworkLab::testName()), NetworkLab::homeAnswer());

    auto program = startProgram(kMember, {kGroup});
    QVERIFY2(!program->waitFor(QStringLiteral("STATUS 2")).isEmpty(), qPrintable(program->seen() + serviceLog()));
    QCOMPARE(NetworkLab::clientOpenVpnProcesses().size(), 1);
    QCOMPARE(NetworkLab::askEcho(), NetworkLab::exitAddress());
    QCOMPARE(NetworkLab::resolve(NetworkLab::testName()), NetworkLab::vpnAnswer());
    QVERIFY(NetworkLab::resolvConf().contains("nameserver " + m_vpn->tunnelAddress().toLatin1() + '\n'));

    program->write("disconnect\n");
    QVERIFY(!program->waitFor(QStringLiteral("STATUS 0")).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(NetworkLab::clientOpenVpnProcesses().isEmpty(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(NetworkLab::resolvConf(), m_resolvConf, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(NetworkLab::routes(), m_routes, 5000);
    QCOMPARE(NetworkLab::askEcho(), NetworkLab::homeAddress());
    QCOMPARE(NetworkLab::resolve(NetworkLab::testName()), NetworkLab::homeAnswer());
    program->write("quit\n");
    QVERIFY(program->waitForEnd());
}

void TestTunnelService::managementPeerIsTheOpenVpnTheServiceNamed()
{
    UnprivilegedCaller caller(kMember, {kGroup}, QStringLiteral("tunnel_caller"), callerArguments(kMember, m_config));
    QVERIFY2(!caller.waitFor(QStringLiteral("PID")).isEmpty(), qPrintable(caller.seen() + serviceLog()));
    QCOMPARE(caller.waitFor(QStringLiteral("PEER")), QStringLiteral("PEER ok"));
    QVERIFY2(!caller.waitFor(QStringLiteral("CONNECTED")).isEmpty(), qPrintable(caller.seen() + serviceLog()));
    // The answer to a stop comes once OpenVPN has ended, not before.
    caller.write("stop\n");
    QVERIFY2(!caller.waitFor(QStringLiteral("EXIT")).isEmpty(), qPrintable(caller.seen()));
    QVERIFY(NetworkLab::clientOpenVpnProcesses().isEmpty());
}

void TestTunnelService::profileForWindowsConnectsOnLinux()
{
    // OpenVPN on Linux stops on a bare block-outside-dns; the service leaves
    // such lines out of what OpenVPN reads.
    const QString config = writeConfig(QStringLiteral("windows.conf"),
                                       m_vpn->clientConfig()
                                           + QStringLiteral("block-outside-dns\nregister-dns\nip-win32 dynamic\n"
                                                            "windows-driver wintun\nallow-compression yes\n"));
    UnprivilegedCaller caller(kMember, {kGroup}, QStringLiteral("tunnel_caller"), callerArguments(kMember, config));
    QVERIFY2(!caller.waitFor(QStringLiteral("CONNECTED")).isEmpty(), qPrintable(caller.seen() + serviceLog()));
    caller.write("stop\n");
    QVERIFY2(!caller.waitFor(QStringLiteral("EXIT")).isEmpty(), qPrintable(caller.seen()));
}

void TestTunnelService::programOfAnOutsiderIsToldWhatToDo()
{
    auto program = startProgram(kOutsider, {});
    const QString message = program->waitFor(QStringLiteral("MESSAGE"));
    QVERIFY2(message.contains(QLatin1String("add it to the group netdev")), qPrintable(program->seen()));
    QVERIFY(!program->waitFor(QStringLiteral("STATUS 0")).isEmpty());
    QVERIFY(NetworkLab::clientOpenVpnProcesses().isEmpty());
    QCOMPARE(NetworkLab::resolvConf(), m_resolvConf);
    QTRY_VERIFY(serviceLog().contains(QStringLiteral("Caller Refused: uid %1").arg(kOutsider)));
    program->write("quit\n");
    QVERIFY(program->waitForEnd());
}

void TestTunnelService::refusedOptions_data()
{
    QTest::addColumn<QString>("extra");
    QTest::addColumn<QString>("option");
    QTest::newRow("plugin") << "plugin /usr/lib/openvpn/plugins/openvpn-plugin-down-root.so /bin/true" << "plugin";
    QTest::newRow("up") << "up /bin/true" << "up";
    QTest::newRow("route-up") << "route-up \"/bin/sh -c id\"" << "route-up";
    QTest::newRow("management") << "management 127.0.0.1 7505" << "management";
    QTest::newRow("config") << "config /etc/shadow" << "config";
    QTest::newRow("log") << "log /etc/passwd" << "log";
    QTest::newRow("unknown option") << "no-such-option 1" << "no-such-option";
    QTest::newRow("loader variable") << "setenv LD_PRELOAD /tmp/x.so" << "setenv";
    QTest::newRow("listening") << "proto tcp-server" << "proto";
    QTest::newRow("privileged port") << "lport 80" << "lport";
}

void TestTunnelService::refusedOptions()
{
    QFETCH(QString, extra);
    QFETCH(QString, option);
    const QString config = writeConfig(QStringLiteral("refused.conf"), m_vpn->clientConfig() + extra + QLatin1Char('\n'));
    UnprivilegedCaller caller(kMember, {kGroup}, QStringLiteral("tunnel_caller"), callerArguments(kMember, config));
    const QString refusal = caller.waitFor(QStringLiteral("REFUSED"));
    QVERIFY2(refusal.startsWith(QStringLiteral("REFUSED option %1 (line").arg(option)), qPrintable(caller.seen()));
    QVERIFY(caller.waitForEnd());
    QVERIFY(NetworkLab::clientOpenVpnProcesses().isEmpty());
    QTRY_VERIFY(serviceLog().contains(QStringLiteral("Option Refused: %1 (line").arg(option)));
}

void TestTunnelService::rootMayPassAnyOption()
{
    // Root could start OpenVPN with any option anyway: the service starts it.
    const QString config = writeConfig(QStringLiteral("root.conf"), m_vpn->clientConfig() + QStringLiteral("no-such-option 1\n"));
    UnprivilegedCaller caller(0, {}, QStringLiteral("tunnel_caller"), callerArguments(0, config));
    QVERIFY2(!caller.waitFor(QStringLiteral("PID")).isEmpty(), qPrintable(caller.seen()));
    // OpenVPN itself rejects the unknown option and ends.
    QCOMPARE(caller.waitFor(QStringLiteral("EXIT")), QStringLiteral("EXIT 1"));
}

void TestTunnelService::killedProgramLeavesNoTunnelNorDns()
{
    auto program = startProgram(kMember, {kGroup});
    QVERIFY2(!program->waitFor(QStringLiteral("STATUS 2")).isEmpty(), qPrintable(program->seen() + serviceLog()));
    QVERIFY(NetworkLab::resolvConf() != m_resolvConf);

    QElapsedTimer timer;
    timer.start();
    program->kill();
    while ((!NetworkLab::clientOpenVpnProcesses().isEmpty() || NetworkLab::resolvConf() != m_resolvConf)
           && timer.elapsed() < 2000)
        QTest::qWait(10);
    const qint64 elapsed = timer.elapsed();
    QVERIFY2(NetworkLab::clientOpenVpnProcesses().isEmpty(), "OpenVPN outlived its program by 2 s");
    QVERIFY2(NetworkLab::resolvConf() == m_resolvConf, "DNS not restored 2 s after the program died");
    qInfo("tunnel gone and DNS restored %lld ms after the program was killed", elapsed);
}

void TestTunnelService::otherUserReachesNeitherSocketNorTunnel()
{
    UnprivilegedCaller owner(kMember, {kGroup}, QStringLiteral("tunnel_caller"), callerArguments(kMember, m_config));
    QVERIFY2(!owner.waitFor(QStringLiteral("CONNECTED")).isEmpty(), qPrintable(owner.seen() + serviceLog()));
    const QString ownersSocket = runtimeOf(kMember) + QStringLiteral("/caller/management");

    UnprivilegedCaller probe(kOtherMember, {kGroup}, QStringLiteral("tunnel_caller"), {QStringLiteral("--probe"), ownersSocket});
    QCOMPARE(probe.waitFor(QStringLiteral("REACHED")), QString());
    QVERIFY2(probe.seen().contains(QLatin1String("DENIED")), qPrintable(probe.seen()));

    // Nor may another member have OpenVPN, as root, talk to that socket.
    QStringList arguments = callerArguments(kOtherMember, m_config);
    arguments << QStringLiteral("--management") << ownersSocket;
    UnprivilegedCaller intruder(kOtherMember, {kGroup}, QStringLiteral("tunnel_caller"), arguments);
    const QString refusal = intruder.waitFor(QStringLiteral("REFUSED"));
    QVERIFY2(refusal.startsWith(QLatin1String("REFUSED management")), qPrintable(intruder.seen()));
    QCOMPARE(NetworkLab::clientOpenVpnProcesses().size(), 1);
}

void TestTunnelService::takesTheSocketSystemdPassesAndEndsTunnelsWhenStopped()
{
    // systemd-socket-activate listens like the socket unit and starts the
    // service with the socket on the first connection.
    const QString socket = m_dir.filePath(QStringLiteral("activated.socket"));
    QProcess activated;
    activated.setProcessChannelMode(QProcess::ForwardedChannels);
    activated.start(QStandardPaths::findExecutable(QStringLiteral("systemd-socket-activate")),
                    QStringList{QStringLiteral("--listen=") + socket}
                        + sandboxed({UnprivilegedCaller::binary(QStringLiteral("marvessa-vpn-service")), QStringLiteral("--socket"),
                                     m_dir.filePath(QStringLiteral("unused.socket")), QStringLiteral("--group"),
                                     QString::number(kGroup), QStringLiteral("--runtime-dir"), serviceRuntime()}));
    QTRY_VERIFY(QFileInfo::exists(socket));
    QCOMPARE(::chmod(QFile::encodeName(socket).constData(), 0666), 0);

    UnprivilegedCaller caller(kMember, {kGroup}, QStringLiteral("tunnel_caller"), callerArguments(kMember, m_config, socket));
    QVERIFY2(!caller.waitFor(QStringLiteral("CONNECTED")).isEmpty(), qPrintable(caller.seen()));
    // It listens on what it was given, not on a socket of its own.
    QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("unused.socket"))));
    // Stopping the service (systemd sends SIGTERM) ends the tunnels it runs.
    activated.terminate();
    QVERIFY(activated.waitForFinished(5000));
    QVERIFY(NetworkLab::clientOpenVpnProcesses().isEmpty());
    QVERIFY2(!caller.waitFor(QStringLiteral("EXIT")).isEmpty(), qPrintable(caller.seen()));
}

void TestTunnelService::openVpnReachesTheCheckedSocketEvenIfItsNameIsSwapped()
{
    // The caller owns the folder and may rename what is in it after the check;
    // OpenVPN, running as root, must still land on the socket that was checked.
    QTemporaryDir callerDir;
    const QString folder = callerDir.filePath(QStringLiteral("private"));
    QVERIFY(QDir().mkdir(folder));
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    const QString path = QDir(folder).filePath(QStringLiteral("management"));
    QLocalServer checked;
    QVERIFY(checked.listen(path));
    QLocalServer someoneElses;
    QVERIFY(someoneElses.listen(callerDir.filePath(QStringLiteral("elsewhere"))));

    PinnedSocket pinned;
    QCOMPARE(pinned.pin(path, ::geteuid()), QString());
    QVERIFY(QFile::rename(path, path + QStringLiteral(".old")));
    QVERIFY(QFile::link(someoneElses.fullServerName(), path));

    QLocalSocket openVpn;
    openVpn.connectToServer(pinned.path());
    QVERIFY(openVpn.waitForConnected(5000));
    QVERIFY(checked.waitForNewConnection(5000));
    QVERIFY(!someoneElses.hasPendingConnections());

    // Also once the name is gone altogether.
    QVERIFY(QFile::remove(path + QStringLiteral(".old")));
    QLocalSocket again;
    again.connectToServer(pinned.path());
    QVERIFY(again.waitForConnected(5000));
    QVERIFY(checked.waitForNewConnection(5000));

    const QString pinPath = pinned.path();
    pinned.release();
    QVERIFY(!QFileInfo::exists(pinPath));

    // A link in place of the socket at check time is refused outright.
    QCOMPARE(pinned.pin(path, ::geteuid()), QStringLiteral("not a socket"));
}

void TestTunnelService::aHungDnsToolStallsNoOtherTunnel()
{
    // systemd-resolved's way, with a resolved that holds its answer 5 s on the
    // first tunnel's DNS: the second member's tunnel and the first one's end
    // must not wait for it. A resolved of our own exists only in this test's
    // mounts and on a bus of its own.
    StandInResolved resolved;
    const QString standIn = resolved.start();
    QVERIFY2(standIn.isEmpty(), qPrintable(standIn));
    QVERIFY(resolved.hangOnce(QStringLiteral("dns")));
    QTemporaryDir run;
    QVERIFY(QDir().mkpath(run.filePath(QStringLiteral("systemd/resolve"))));
    QCOMPARE(::mount(QFile::encodeName(run.path()).constData(), "/run", nullptr, MS_BIND, nullptr), 0);
    auto unmount = qScopeGuard([] { ::umount2("/run", MNT_DETACH); });
    const QByteArray home = NetworkLab::resolvConf();
    QVERIFY(NetworkLab::writeResolvConf("nameserver 127.0.0.53\n"));
    auto restoreFile = qScopeGuard([home] { NetworkLab::writeResolvConf(home); });

    const QString socket = m_dir.filePath(QStringLiteral("resolved.socket"));
    ServiceRun service(socket, serviceRuntime(), {}, {}, resolved.environment());
    QVERIFY2(service.waitReady(), qPrintable(service.log()));

    const QString sideBySide = writeConfig(QStringLiteral("side-by-side.conf"), withoutRedirect(*m_vpn));
    auto first = startProgram(kMember, {kGroup}, socket, sideBySide);
    QTRY_VERIFY_WITH_TIMEOUT(resolved.hangTaken(QStringLiteral("dns")), 20000); // its DNS is being applied, and hangs
    QElapsedTimer timer;
    timer.start();
    auto second = startProgram(kOtherMember, {kGroup}, socket, sideBySide);
    QVERIFY2(!second->waitFor(QStringLiteral("STATUS 2"), 4000).isEmpty(), qPrintable(second->seen()));
    const qint64 secondConnected = timer.elapsed();

    // The first one's stop: its OpenVPN ends and the service answers at once.
    first->write("disconnect\n");
    QVERIFY(!first->waitFor(QStringLiteral("STATUS 0")).isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(NetworkLab::clientOpenVpnProcesses().size(), 1, 2000);
    QVERIFY2(timer.elapsed() < 4500, "the first tunnel's end waited for the hung tool");
    qInfo("second tunnel connected after %lld ms, first ended after %lld ms of a 5000 ms hang", secondConnected,
          timer.elapsed());

    second->write("disconnect\n");
    QVERIFY(!second->waitFor(QStringLiteral("STATUS 0")).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(NetworkLab::clientOpenVpnProcesses().isEmpty(), 5000);
    // Both links were given to resolved and reverted, the hung one too.
    const QRegularExpression dnsCall(QStringLiteral("^dns \\d+ 10\\.8\\.0\\.1$"));
    const QRegularExpression revertCall(QStringLiteral("^revert \\d+$"));
    QCOMPARE(resolved.calls().filter(dnsCall).size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(resolved.calls().filter(revertCall).size(), 2, 5000);
    service.process().terminate();
    QVERIFY(service.process().waitForFinished(10000));
}

void TestTunnelService::listenerKeepsAcceptingWhenDescriptorsRanOut()
{
    // 40 descriptors: the flood below takes every one the service has left.
    ServiceRun service(m_dir.filePath(QStringLiteral("flood.socket")), serviceRuntime(), {},
                       {QStandardPaths::findExecutable(QStringLiteral("prlimit")), QStringLiteral("--nofile=40:40"),
                        QStringLiteral("--")});
    QVERIFY2(service.waitReady(), qPrintable(service.log()));
    std::vector<std::unique_ptr<QLocalSocket>> flood;
    for (int i = 0; i < 80; ++i) {
        flood.push_back(connectTo(service.socket()));
        QVERIFY(flood.back());
    }
    QVERIFY2(service.waitForLog(QStringLiteral("Accept Error: accept: Too many open files")), qPrintable(service.log()));
    QVERIFY(QFileInfo(service.socket()).exists());

    // Once the flood is gone, a member is served again on the same listener.
    flood.clear();
    Caller caller(kMember, {kGroup}, QStringLiteral("tunnel_caller"), callerArguments(kMember, m_config, service.socket()));
    QVERIFY2(!caller.waitFor(QStringLiteral("CONNECTED")).isEmpty(), qPrintable(caller.seen() + service.log()));
    caller.write("stop\n");
    QVERIFY2(!caller.waitFor(QStringLiteral("EXIT")).isEmpty(), qPrintable(caller.seen()));
    QCOMPARE(service.log().count(QLatin1String("Accept Error")), 1); // the rest held back for a minute
}

void TestTunnelService::oneTunnelPerUserAndAGlobalCap()
{
    // OpenVPNs that never connect (nobody answers; after the first try they
    // wait on hold): only their number counts here.
    const QString config = unreachableConfig();
    ServiceRun service(m_dir.filePath(QStringLiteral("caps.socket")), serviceRuntime(),
                       {QStringLiteral("--max-tunnels"), QStringLiteral("2")});
    QVERIFY2(service.waitReady(), qPrintable(service.log()));
    const auto arguments = [&](uint uid, const QString &user, const QString &folder) {
        return callerArguments(uid, config, service.socket(), folder) << QStringLiteral("--user") << user;
    };
    Caller first(kMember, {kGroup}, QStringLiteral("tunnel_caller"), arguments(kMember, QStringLiteral("user0"), QStringLiteral("a")));
    QVERIFY2(!first.waitFor(QStringLiteral("PID")).isEmpty(), qPrintable(first.seen() + service.log()));

    Caller again(kMember, {kGroup}, QStringLiteral("tunnel_caller"), arguments(kMember, QStringLiteral("user1"), QStringLiteral("b")));
    QCOMPARE(again.waitFor(QStringLiteral("REFUSED")), QStringLiteral("REFUSED limit a tunnel of this user runs"));
    Caller other(kOtherMember, {kGroup}, QStringLiteral("tunnel_caller"),
                 arguments(kOtherMember, QStringLiteral("user2"), QStringLiteral("a")));
    QVERIFY2(!other.waitFor(QStringLiteral("PID")).isEmpty(), qPrintable(other.seen() + service.log()));
    Caller third(kThird, {kGroup}, QStringLiteral("tunnel_caller"), arguments(kThird, QStringLiteral("user3"), QStringLiteral("a")));
    QCOMPARE(third.waitFor(QStringLiteral("REFUSED")), QStringLiteral("REFUSED limit too many tunnels"));
    QCOMPARE(NetworkLab::clientOpenVpnProcesses().size(), 2);
    QVERIFY(service.waitForLog(QStringLiteral("Request Refused: a tunnel of this user runs, uid %1").arg(kMember)));

    // A tunnel that ended makes room at once, for its user and for others.
    first.write("stop\n");
    QVERIFY(!first.waitFor(QStringLiteral("EXIT")).isEmpty());
    Caller thirdAgain(kThird, {kGroup}, QStringLiteral("tunnel_caller"), arguments(kThird, QStringLiteral("user3"), QStringLiteral("b")));
    QVERIFY2(!thirdAgain.waitFor(QStringLiteral("PID")).isEmpty(), qPrintable(thirdAgain.seen() + service.log()));
    for (Caller *caller : {&other, &thirdAgain}) {
        caller->write("stop\n");
        QVERIFY(!caller->waitFor(QStringLiteral("EXIT")).isEmpty());
    }
}

void TestTunnelService::connectionAndUnfinishedRequestCaps()
{
    ServiceRun service(m_dir.filePath(QStringLiteral("connections.socket")), serviceRuntime(),
                       {QStringLiteral("--max-connections"), QStringLiteral("3"), QStringLiteral("--max-unfinished-kib"),
                        QStringLiteral("64")});
    QVERIFY2(service.waitReady(), qPrintable(service.log()));
    auto a = connectTo(service.socket());
    auto b = connectTo(service.socket());
    auto c = connectTo(service.socket());
    QVERIFY(a && b && c);
    auto over = connectTo(service.socket());
    QVERIFY(over);
    QCOMPARE(answerOn(over.get()), QByteArray(R"({"detail":"too many connections","refused":"limit"})"));
    QVERIFY(service.waitForLog(QStringLiteral("Caller Refused: 3 connections open, uid 0")));

    // A closed connection makes room.
    c.reset();
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            auto next = connectTo(service.socket());
            next->write("{}\n");
            return answerOn(next.get()).contains("\"refused\":\"request\"");
        }(),
        5000);

    // Two half-sent requests of 40 KiB: together past the 64 KiB for all
    // callers, so one is refused; the other is still served.
    a->write(QByteArray(40 * 1024, ' '));
    b->write(QByteArray(40 * 1024, ' '));
    QVERIFY(a->waitForBytesWritten(5000) || a->bytesToWrite() == 0);
    QVERIFY(b->waitForBytesWritten(5000) || b->bytesToWrite() == 0);
    QLocalSocket *busy = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((busy = a->bytesAvailable() ? a.get() : b->bytesAvailable() ? b.get() : nullptr), 5000);
    QCOMPARE(answerOn(busy), QByteArray(R"({"detail":"service busy","refused":"limit"})"));
    QLocalSocket *served = busy == a.get() ? b.get() : a.get();
    served->write("\n");
    QCOMPARE(answerOn(served), QByteArray(R"({"detail":"malformed request","refused":"request"})"));
}

void TestTunnelService::callerThatDoesNotReadLosesItsTunnel()
{
    ServiceRun service(m_dir.filePath(QStringLiteral("output.socket")), serviceRuntime(),
                       {QStringLiteral("--max-output-kib"), QStringLiteral("16")});
    QVERIFY2(service.waitReady(), qPrintable(service.log()));
    // The test is root's caller: its own management socket, OpenVPN kept on
    // hold, and every command it sends comes back as an output line of OpenVPN.
    QTemporaryDir folder;
    QLocalServer management;
    QVERIFY(management.listen(folder.filePath(QStringLiteral("management"))));
    auto caller = connectTo(service.socket());
    QVERIFY(caller);
    caller->write(TunnelProtocol::request(m_vpn->clientConfig(), management.fullServerName()));
    QVERIFY(caller->waitForBytesWritten(5000));
    QVERIFY(management.waitForNewConnection(10000));
    QLocalSocket *openVpn = management.nextPendingConnection();

    const QByteArray command = "state " + QByteArray(200, 'x') + '\n';
    QElapsedTimer timer;
    timer.start();
    while (openVpn->state() == QLocalSocket::ConnectedState && timer.elapsed() < 30000) {
        for (int i = 0; i < 50; ++i)
            openVpn->write(command);
        openVpn->waitForBytesWritten(100);
        openVpn->readAll();
    }
    QVERIFY2(service.waitForLog(QStringLiteral("Tunnel Ended: caller does not read its output, pid")),
             qPrintable(service.log()));
    QTRY_VERIFY_WITH_TIMEOUT(NetworkLab::clientOpenVpnProcesses().isEmpty(), 5000);
    QTRY_COMPARE(caller->state(), QLocalSocket::UnconnectedState);
}

void TestTunnelService::restartLoopEndsTheTunnel()
{
    // Released from every hold at once, OpenVPN retries a closed port without
    // pause; the service ends it past 20 restarts a minute.
    Caller caller(kMember, {kGroup}, QStringLiteral("tunnel_caller"),
                  callerArguments(kMember, unreachableConfig()) << QStringLiteral("--eager"));
    QVERIFY2(!caller.waitFor(QStringLiteral("PID")).isEmpty(), qPrintable(caller.seen() + serviceLog()));
    QElapsedTimer timer;
    timer.start();
    QVERIFY2(!caller.waitFor(QStringLiteral("EXIT"), 55000).isEmpty(), qPrintable(caller.seen() + serviceLog().right(3000)));
    QTRY_VERIFY(serviceLog().contains(QLatin1String("Tunnel Ended: 21 restarts within a minute")));
    qInfo("restart loop ended after %lld ms", timer.elapsed());
}

void TestTunnelService::managementRefusalsAreGeneric_data()
{
    // Each way a path can fail the check; the caller hears the same text for
    // all, the log says which.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("put"); // what the test puts there first
    QTest::addColumn<QString>("logged");
    const QString own = runtimeOf(kMember);
    QTest::newRow("missing") << own + "/none" << "" << own + "/none: no such socket";
    QTest::newRow("not a socket") << own + "/file" << "file" << own + "/file: not a socket";
    QTest::newRow("root's socket") << m_dir.filePath("rootonly/management") << "root socket"
                                   << m_dir.filePath("rootonly/management") + ": socket belongs to uid 0";
    QTest::newRow("folder open to others") << own + "/open/management" << "open socket"
                                           << own + "/open/management: folder is open to others (mode 755)";
    QTest::newRow("line break in the path") << own + "/x\nForged Line: y" << ""
                                            << own + "/x\\x0aForged Line: y: bad path";
}

void TestTunnelService::managementRefusalsAreGeneric()
{
    QFETCH(QString, path);
    QFETCH(QString, put);
    QFETCH(QString, logged);
    QLocalServer socket;
    const QByteArray folder = QFile::encodeName(QFileInfo(path).path());
    if (put == QLatin1String("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (!put.isEmpty()) {
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QVERIFY(socket.listen(path));
    }
    if (put == QLatin1String("root socket"))
        QCOMPARE(::chmod(folder.constData(), 0700), 0);
    if (put == QLatin1String("open socket")) {
        QCOMPARE(::chmod(folder.constData(), 0755), 0);
        QCOMPARE(::chown(folder.constData(), kMember, kMember), 0);
    }
    if (put == QLatin1String("open socket") || put == QLatin1String("file"))
        QCOMPARE(::chown(QFile::encodeName(path).constData(), kMember, kMember), 0);

    Caller caller(kMember, {kGroup}, QStringLiteral("tunnel_caller"),
                  callerArguments(kMember, m_config) << QStringLiteral("--management") << path);
    QCOMPARE(caller.waitFor(QStringLiteral("REFUSED")), QStringLiteral("REFUSED management management socket not usable"));
    QTRY_VERIFY2(serviceLog().contains(QStringLiteral("Management Socket Refused: ") + logged), qPrintable(serviceLog()));
    QVERIFY(!serviceLog().contains(QLatin1String("\nForged Line")));
    QVERIFY(NetworkLab::clientOpenVpnProcesses().isEmpty());
    QFile::remove(path);
}

void TestTunnelService::refusedOutsidersAreLoggedOncePerMinute()
{
    ServiceRun service(m_dir.filePath(QStringLiteral("outsiders.socket")), serviceRuntime());
    QVERIFY2(service.waitReady(), qPrintable(service.log()));
    for (uint uid : {kOutsider, kOutsider, kOutsider, kOutsider, kThird}) {
        Caller caller(uid, {}, QStringLiteral("tunnel_caller"), callerArguments(uid, m_config, service.socket()));
        QCOMPARE(caller.waitFor(QStringLiteral("REFUSED")), QStringLiteral("REFUSED caller uid %1 is not in group %2").arg(uid).arg(kGroup));
    }
    QTRY_VERIFY(service.log().contains(QStringLiteral("Caller Refused: uid %1 (").arg(kThird)));
    QCOMPARE(service.log().count(QStringLiteral("Caller Refused: uid %1 (").arg(kOutsider)), 1);
}

void TestTunnelService::stoppingTheServiceEndsManyTunnelsInTime()
{
    // Each OpenVPN would take up to 5 s to say goodbye; systemd kills the
    // service 10 s after asking it to stop.
    const QByteArray rulesetBefore = nftRuleset();
    ServiceRun service(m_dir.filePath(QStringLiteral("many.socket")), serviceRuntime());
    QVERIFY2(service.waitReady(), qPrintable(service.log()));
    const QString config = writeConfig(QStringLiteral("goodbye.conf"), withoutRedirect(*m_vpn) + QStringLiteral("explicit-exit-notify 5\n"));
    std::vector<std::unique_ptr<Caller>> callers;
    for (int i = 0; i < kMany; ++i) {
        const uint uid = kManyFirst + uint(i);
        callers.push_back(std::make_unique<Caller>(
            uid, QList<uint>{kGroup}, QStringLiteral("tunnel_caller"),
            callerArguments(uid, config, service.socket()) << QStringLiteral("--user") << QStringLiteral("user%1").arg(i)));
    }
    for (const auto &caller : callers)
        QVERIFY2(!caller->waitFor(QStringLiteral("CONNECTED")).isEmpty(), qPrintable(caller->seen() + service.log()));
    QCOMPARE(NetworkLab::clientOpenVpnProcesses().size(), kMany);
    QVERIFY(NetworkLab::resolvConf() != m_resolvConf);

    QElapsedTimer timer;
    timer.start();
    service.process().terminate();
    QVERIFY(service.process().waitForFinished(10000));
    const qint64 elapsed = timer.elapsed();
    QVERIFY2(elapsed < 8000, qPrintable(QStringLiteral("stopped after %1 ms").arg(elapsed)));
    // Exited means done: nothing may be left for later.
    QVERIFY(NetworkLab::clientOpenVpnProcesses().isEmpty());
    QCOMPARE(NetworkLab::resolvConf(), m_resolvConf);
    QCOMPARE(NetworkLab::routes(), m_routes);
    // The firewall block too, also the one kept while callers hear of the end.
    QCOMPARE(nftRuleset(), rulesetBefore);
    qInfo("%d tunnels ended, DNS and routes back, %lld ms after SIGTERM", kMany, elapsed);
}

void TestTunnelService::forgedLogTextChangesNothing_data()
{
    QTest::addColumn<QString>("source");
    // OpenVPN logs each management command as "MANAGEMENT: CMD '...'".
    QTest::newRow("the caller's management command") << "management";
    // "RESOLVE: Cannot resolve host address: <name>", then the next remote.
    QTest::newRow("a remote name of the profile") << "profile";
    // "ECHO-PULL:msg <text>".
    QTest::newRow("a message the server pushes") << "server";
}

void TestTunnelService::forgedLogTextChangesNothing()
{
    QFETCH(QString, source);
    QString config = (source == QLatin1String("server") ? m_echoing : m_vpn)->clientConfig();
    if (source == QLatin1String("profile")) {
        QString names;
        for (const QString &line : kForgedLines)
            names += QStringLiteral("remote \"%1\" 1194\n").arg(line);
        config.replace(QStringLiteral("remote "), names + QStringLiteral("remote "));
    }
    Caller caller(kMember, {kGroup}, QStringLiteral("tunnel_caller"),
                  callerArguments(kMember, writeConfig(QStringLiteral("forged.conf"), config)));
    QVERIFY2(!caller.waitFor(QStringLiteral("READY")).isEmpty(), qPrintable(caller.seen() + serviceLog()));
    // OpenVPN does not wait for the tunnel's DNS: its CONNECTED may come first.
    QVERIFY2(caller.saw(QStringLiteral("CONNECTED")) || !caller.waitFor(QStringLiteral("CONNECTED")).isEmpty(),
             qPrintable(caller.seen()));
    if (source == QLatin1String("management")) {
        for (const QString &line : kForgedLines)
            caller.write("say " + line.toUtf8() + '\n');
    }
    // The text did reach OpenVPN's output (relayed to the caller), before or now.
    const QString shown = QStringLiteral("OUTPUT ") + QLatin1String(
        source == QLatin1String("management") ? "MANAGEMENT: CMD 'net_route_v4_add:"
        : source == QLatin1String("profile") ? "RESOLVE: Cannot resolve host address: net_route_v4_add:"
                                              : "ECHO-PULL:msg net_route_v4_add:");
    QVERIFY2(caller.seen().contains(shown) || !caller.waitFor(shown).isEmpty(), qPrintable(caller.seen()));
    // The tunnel's own resolver, and nothing of the text's.
    QVERIFY(NetworkLab::resolvConf().contains("nameserver " + (source == QLatin1String("server") ? m_echoing : m_vpn)
                                                                  ->tunnelAddress().toLatin1() + '\n'));
    QVERIFY(!NetworkLab::resolvConf().contains(kForgedResolver));

    caller.write("stop\n");
    QVERIFY2(!caller.waitFor(QStringLiteral("EXIT")).isEmpty(), qPrintable(caller.seen()));
    QCOMPARE(NetworkLab::routes(), m_routes);
    QCOMPARE(NetworkLab::resolvConf(), m_resolvConf);
}

void TestTunnelService::twoTunnelsLeaveTheResolverFileAsBefore_data()
{
    QTest::addColumn<bool>("firstEndsFirst");
    QTest::newRow("first ends first") << true;
    QTest::newRow("second ends first") << false;
}

void TestTunnelService::twoTunnelsLeaveTheResolverFileAsBefore()
{
    // Two users' tunnels to servers with resolvers of their own.
    QFETCH(bool, firstEndsFirst);
    auto resolverOf = [](const TestVpnServer &server) {
        return "nameserver " + server.tunnelAddress().toLatin1() + '\n';
    };
    Caller first(kMember, {kGroup}, QStringLiteral("tunnel_caller"),
                 callerArguments(kMember, writeConfig(QStringLiteral("first.conf"), withoutRedirect(*m_vpn))));
    QVERIFY2(!first.waitFor(QStringLiteral("READY")).isEmpty(), qPrintable(first.seen() + serviceLog()));
    QVERIFY(NetworkLab::resolvConf().contains(resolverOf(*m_vpn)));
    Caller second(kOtherMember, {kGroup}, QStringLiteral("tunnel_caller"),
                  callerArguments(kOtherMember, writeConfig(QStringLiteral("second.conf"), withoutRedirect(*m_echoing))));
    QVERIFY2(!second.waitFor(QStringLiteral("READY")).isEmpty(), qPrintable(second.seen() + serviceLog()));
    // The first tunnel keeps the resolver file.
    QCOMPARE(NetworkLab::resolvConf().count("nameserver"), 1);
    QVERIFY(NetworkLab::resolvConf().contains(resolverOf(*m_vpn)));

    Caller &ending = firstEndsFirst ? first : second;
    Caller &staying = firstEndsFirst ? second : first;
    ending.write("stop\n");
    QVERIFY2(!ending.waitFor(QStringLiteral("EXIT")).isEmpty(), qPrintable(ending.seen()));
    // The one still running has the file now, whichever it is.
    QVERIFY(NetworkLab::resolvConf().contains(resolverOf(firstEndsFirst ? *m_echoing : *m_vpn)));
    QCOMPARE(NetworkLab::resolvConf().count("nameserver"), 1);

    staying.write("stop\n");
    QVERIFY2(!staying.waitFor(QStringLiteral("EXIT")).isEmpty(), qPrintable(staying.seen()));
    QCOMPARE(NetworkLab::resolvConf(), m_resolvConf);
}

void TestTunnelService::dnsPushedTheNewWayIsApplied()
{
    // OpenVPN 2.6 servers may push `dns server N address ...`; OpenVPN hands
    // it on as dhcp-option entries in place of the pushed old-style ones.
    const QByteArray pushed = "192.0.2.53";
    TestVpnServer server(m_lab);
    server.addAccount(QStringLiteral("alice"), QStringLiteral("s3cret"));
    server.addPushedOption(QStringLiteral("dns server 0 address ") + pushed);
    server.addPushedOption(QStringLiteral("dns search-domains corp.test"));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    Caller caller(kMember, {kGroup}, QStringLiteral("tunnel_caller"),
                  callerArguments(kMember, writeConfig(QStringLiteral("dns.conf"), server.clientConfig())));
    QVERIFY2(!caller.waitFor(QStringLiteral("READY")).isEmpty(), qPrintable(caller.seen() + serviceLog()));
    const QByteArray applied = NetworkLab::resolvConf();
    QVERIFY2(applied.contains("nameserver " + pushed + '\n') && applied.contains("search corp.test"), applied.constData());
    QVERIFY(!applied.contains("nameserver " + server.tunnelAddress().toLatin1() + '\n'));
    caller.write("stop\n");
    QVERIFY2(!caller.waitFor(QStringLiteral("EXIT")).isEmpty(), qPrintable(caller.seen()));
    QCOMPARE(NetworkLab::resolvConf(), m_resolvConf);
}

void TestTunnelService::ipv6BesideTheTunnel_data()
{
    QTest::addColumn<bool>("serverGivesIpv6");
    QTest::addColumn<QString>("end");
    QTest::newRow("IPv4-only server, disconnect") << false << "disconnect";
    QTest::newRow("IPv4-only server, program killed") << false << "program killed";
    QTest::newRow("IPv4-only server, OpenVPN killed") << false << "OpenVPN killed";
    QTest::newRow("server with IPv6, disconnect") << true << "disconnect";
}

void TestTunnelService::ipv6BesideTheTunnel()
{
    QFETCH(bool, serverGivesIpv6);
    QFETCH(QString, end);
    const QStringList before = NetworkLab::clientState();
    const qint64 atStart = m_lab.ipv6PacketsBeyondHome();
    QCOMPARE(NetworkLab::askEchoAt(NetworkLab::echo6Url()), NetworkLab::homeAddress6());
    QVERIFY2(m_lab.ipv6PacketsBeyondHome() > atStart, "the home router's counter misses IPv6 leaving home");

    const QString config = writeConfig(QStringLiteral("ipv6.conf"), (serverGivesIpv6 ? m_vpn6 : m_vpn)->clientConfig());
    auto caller = std::make_unique<UnprivilegedCaller>(kMember, QList<uint>{kGroup}, QStringLiteral("tunnel_caller"),
                                                       callerArguments(kMember, config));
    QVERIFY2(!caller->waitFor(QStringLiteral("READY")).isEmpty(), qPrintable(caller->seen() + serviceLog()));
    QCOMPARE(NetworkLab::askEcho(), NetworkLab::exitAddress());
    const qint64 beyondHome = m_lab.ipv6PacketsBeyondHome();
    QVERIFY(beyondHome >= 0);
    if (serverGivesIpv6) {
        QCOMPARE(NetworkLab::askEchoAt(NetworkLab::echo6Url()), NetworkLab::exitAddress6());
    } else {
        // Refused on the spot, as an application trying IPv6 first needs it
        // to fall back to IPv4.
        const qint64 refusedAfter = NetworkLab::ipv6EchoRefusedAfterMs();
        QVERIFY2(refusedAfter >= 0, "IPv6 reached the internet outside the tunnel, or was not refused");
        QVERIFY2(refusedAfter < 100, qPrintable(QStringLiteral("IPv6 refused only after %1 ms").arg(refusedAfter)));
        qInfo("IPv6 beyond the home link refused after %lld ms", refusedAfter);
        QCOMPARE(NetworkLab::askEchoAt(NetworkLab::homeEcho6Url()), NetworkLab::homeAddress6());
    }
    QCOMPARE(m_lab.ipv6PacketsBeyondHome(), beyondHome);

    if (end == QLatin1String("disconnect")) {
        caller->write("stop\n");
        QVERIFY2(!caller->waitFor(QStringLiteral("EXIT")).isEmpty(), qPrintable(caller->seen()));
    } else if (end == QLatin1String("program killed")) {
        caller.reset();
    } else {
        const QList<qint64> openVpn = NetworkLab::clientOpenVpnProcesses();
        QCOMPARE(openVpn.size(), 1);
        QCOMPARE(::kill(pid_t(openVpn.first()), SIGKILL), 0);
        QVERIFY2(!caller->waitFor(QStringLiteral("EXIT")).isEmpty(), qPrintable(caller->seen()));
    }
    QTRY_VERIFY_WITH_TIMEOUT(NetworkLab::clientOpenVpnProcesses().isEmpty(), 5000);
    QTRY_VERIFY2_WITH_TIMEOUT(NetworkLab::clientState() == before, qPrintable(NetworkLab::changesSince(before)), 5000);
    QCOMPARE(NetworkLab::askEchoAt(NetworkLab::echo6Url()), NetworkLab::homeAddress6());
}

void TestTunnelService::everyRestartEndsConnected_data()
{
    addServerRestartRows();
}

void TestTunnelService::everyRestartEndsConnected()
{
    QFETCH(int, protocol);
    QFETCH(QString, profileLines);
    QFETCH(bool, changePush);
    TestVpnServer server(m_lab, TestVpnServer::Protocol(protocol));
    server.addAccount(QStringLiteral("alice"), QStringLiteral("s3cret"));
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    const QString config = writeConfig(QStringLiteral("restart.conf"), server.clientConfig() + profileLines);
    auto program = startProgram(kMember, {kGroup}, QString(), config);
    QVERIFY2(!program->waitFor(QStringLiteral("STATUS 2")).isEmpty(), qPrintable(program->seen() + serviceLog()));
    server.stop();
    QVERIFY2(!program->waitFor(QStringLiteral("STATUS 1")).isEmpty(), qPrintable(program->seen()));
    if (changePush)
        server.addPushedOption(QStringLiteral("dhcp-option DOMAIN ") + changedPushDomain());
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QElapsedTimer clock;
    clock.start();
    while (NetworkLab::askEcho(250) != NetworkLab::exitAddress() && clock.elapsed() < 90000) {
    }
    const qint64 carrying = clock.elapsed();
    QVERIFY2(carrying < 90000, qPrintable(server.log()));
    // The engine says Connected only once DNS and the IPv6 block are back.
    QVERIFY2(!program->waitFor(QStringLiteral("STATUS 2"), 10000).isEmpty(), qPrintable(program->seen() + serviceLog()));
    const QByteArray state = NetworkLab::resolvConf() + NetworkLab::routes(6);
    const qint64 late = clock.elapsed() - carrying;
    qInfo("Connected %lld ms after the tunnel carried traffic again", late);
    QVERIFY2(late <= 2000, qPrintable(QString::number(late)));
    QVERIFY2(!program->seen().contains(QLatin1String("STATUS 0")), qPrintable(program->seen()));
    QVERIFY2(state.contains("nameserver " + server.tunnelAddress().toLatin1() + '\n'), state.constData());
    QVERIFY2(state.contains("unreachable ::/1"), state.constData());
    QCOMPARE(state.contains("search " + changedPushDomain().toLatin1()), changePush);

    program->write("disconnect\n");
    QVERIFY(!program->waitFor(QStringLiteral("STATUS 0")).isEmpty());
    program->write("quit\n");
    QVERIFY(program->waitForEnd());
}

void TestTunnelService::networkChangeRestartsAtOnce_data()
{
    addNetworkChangeRows();
}

void TestTunnelService::networkChangeRestartsAtOnce()
{
    QFETCH(bool, moved);
    auto program = startProgram(kMember, {kGroup});
    QVERIFY2(!program->waitFor(QStringLiteral("STATUS 2")).isEmpty(), qPrintable(program->seen() + serviceLog()));
    QElapsedTimer clock;
    if (moved) {
        QVERIFY(m_lab.moveHome(true));
        clock.start();
        QVERIFY2(!program->waitFor(QStringLiteral("STATUS 1"), 1000).isEmpty(), qPrintable(program->seen()));
    } else {
        QVERIFY(m_lab.setHomeLink(false));
        QVERIFY2(!program->waitFor(QStringLiteral("STATUS 1"), 1000).isEmpty(), qPrintable(program->seen()));
        QTest::qWait(10000);
        QVERIFY2(m_lab.setHomeLink(true), qPrintable(m_lab.errorString()));
        clock.start();
    }
    QVERIFY2(!program->waitFor(QStringLiteral("STATUS 2"), 10000).isEmpty(), qPrintable(program->seen() + serviceLog()));
    const qint64 back = clock.elapsed();
    qInfo("Connected again %lld ms after the network %s", back, moved ? "moved" : "came back");
    QVERIFY2(back <= 3000, qPrintable(QString::number(back)));
    QCOMPARE(NetworkLab::askEcho(), NetworkLab::exitAddress());
    QVERIFY2(!program->seen().contains(QLatin1String("STATUS 0")), qPrintable(program->seen()));

    if (moved) {
        QVERIFY(m_lab.moveHome(false));
        QVERIFY2(!program->waitFor(QStringLiteral("STATUS 1"), 3000).isEmpty(), qPrintable(program->seen()));
        QVERIFY2(!program->waitFor(QStringLiteral("STATUS 2"), 10000).isEmpty(), qPrintable(program->seen()));
    }
    program->write("disconnect\n");
    QVERIFY(!program->waitFor(QStringLiteral("STATUS 0")).isEmpty());
    program->write("quit\n");
    QVERIFY(program->waitForEnd());
}

void TestTunnelService::providerProfileConnects_data()
{
    // What the provider's server runs for each style: the same keys, the
    // same HMAC digest and the same compression framing as the profile.
    struct Server
    {
        TestVpnServer::Protocol protocol;
        quint16 port; // 0: the server's own
        QByteArray config;
        bool passwords;
    };
    const QHash<QByteArray, Server> servers{
        {"classic UDP with tls-auth", {TestVpnServer::Udp, 0, "tls-auth tls.key 0\nauth SHA512\ncomp-lzo no\n", true}},
        {"TCP 443", {TestVpnServer::Tcp, 443, "", true}},
        {"router export with tls-crypt", {TestVpnServer::Udp, 0, "tls-crypt tls.key\n", true}},
        {"tls-crypt-v2 with revocation list", {TestVpnServer::Udp, 0, "tls-crypt-v2 tls-crypt-v2-server.key\n", true}},
        {"connection blocks", {TestVpnServer::Udp, 0, "tls-auth tls.key 0\n", true}},
        {"Windows-oriented", {TestVpnServer::Udp, 0, "tls-crypt tls.key\n", true}},
        {"2015-era legacy", {TestVpnServer::Udp, 0, "tls-auth tls.key 0\ncomp-lzo no\n", true}},
        {"installer script with a client certificate",
         {TestVpnServer::Udp, 0, "tls-crypt tls.key\nverify-client-cert require\n", false}},
        {"router/NAS export with script-security",
         {TestVpnServer::Udp, 0, "tls-auth tls.key 0\nauth SHA512\ncomp-lzo no\n", true}},
    };
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<int>("protocol");
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("serverConfig");
    QTest::addColumn<bool>("passwords");
    for (const ProviderProfile &profile : ProviderProfiles::all()) {
        // A style without a server here fails its row rather than going untested.
        const Server server = servers.value(profile.style, {TestVpnServer::Udp, 0, "no-server-for-this-style\n", true});
        QTest::newRow(profile.style) << profile.text << int(server.protocol) << int(server.port) << server.config
                                     << server.passwords;
    }
}

void TestTunnelService::providerProfileConnects()
{
    QFETCH(QByteArray, profile);
    QFETCH(int, protocol);
    QFETCH(int, port);
    QFETCH(QByteArray, serverConfig);
    QFETCH(bool, passwords);
    TestVpnServer server(m_lab, TestVpnServer::Protocol(protocol));
    if (port)
        server.setPort(quint16(port));
    server.addAccount(QStringLiteral("alice"), QStringLiteral("s3cret"));
    server.setPasswordLogins(passwords);
    server.setExtraConfig(serverConfig);
    const QHash<QByteArray, QByteArray> values = server.providerValues();
    QVERIFY2(server.start(), qPrintable(server.errorString()));

    const QString config = writeConfig(QStringLiteral("provider.conf"), QString::fromUtf8(ProviderProfiles::fill(profile, values)));
    UnprivilegedCaller caller(kMember, {kGroup}, QStringLiteral("tunnel_caller"), callerArguments(kMember, config));
    QVERIFY2(!caller.waitFor(QStringLiteral("CONNECTED")).isEmpty(), qPrintable(caller.seen() + serviceLog() + server.log()));
    // Traffic flows both ways: keys, digest and framing agree.
    QCOMPARE(NetworkLab::askEcho(), NetworkLab::exitAddress());
    caller.write("stop\n");
    QVERIFY2(!caller.waitFor(QStringLiteral("EXIT")).isEmpty(), qPrintable(caller.seen()));
}

void TestTunnelService::killedServiceIsUndoneByTheNextStart_data()
{
    QTest::addColumn<bool>("openVpnSurvives");
    // OpenVPN gets SIGTERM when its service dies.
    QTest::newRow("OpenVPN ends with it") << false;
    // A stopped OpenVPN keeps that signal pending and changes nothing back:
    // as if it had survived, and the machine is as the kill left it.
    QTest::newRow("OpenVPN survives") << true;
}

void TestTunnelService::killedServiceIsUndoneByTheNextStart()
{
    QFETCH(bool, openVpnSurvives);
    const QStringList before = NetworkLab::clientState();
    const QString socket = m_dir.filePath(QStringLiteral("restarted.socket"));
    const QString runtime = m_dir.filePath(QStringLiteral("restarted"));
    auto service = std::make_unique<ServiceRun>(socket, runtime);
    QVERIFY2(service->waitReady(), qPrintable(service->log()));
    UnprivilegedCaller caller(kMember, {kGroup}, QStringLiteral("tunnel_caller"), callerArguments(kMember, m_config, socket));
    QVERIFY2(!caller.waitFor(QStringLiteral("READY")).isEmpty(), qPrintable(caller.seen() + service->log()));
    QVERIFY(NetworkLab::resolvConf() != m_resolvConf);
    QVERIFY(NetworkLab::routes() != m_routes);
    const QList<qint64> openVpn = NetworkLab::clientOpenVpnProcesses();
    QCOMPARE(openVpn.size(), 1);
    if (openVpnSurvives)
        QCOMPARE(::kill(pid_t(openVpn.first()), SIGSTOP), 0);

    service->process().kill();
    QVERIFY(service->process().waitForFinished(5000));
    if (openVpnSurvives) {
        QTest::qWait(200);
        QCOMPARE(NetworkLab::clientOpenVpnProcesses(), openVpn);
        QVERIFY(NetworkLab::resolvConf() != m_resolvConf);
    }

    // Started again (the unit restarts it on failure): within 2 s the
    // machine is as before the tunnel.
    QElapsedTimer timer;
    timer.start();
    service = std::make_unique<ServiceRun>(socket, runtime);
    QVERIFY2(service->waitReady(), qPrintable(service->log()));
    while ((NetworkLab::clientState() != before || !NetworkLab::clientOpenVpnProcesses().isEmpty()) &&
           timer.elapsed() < 2000)
        QTest::qWait(10);
    QVERIFY2(NetworkLab::clientOpenVpnProcesses().isEmpty(), qPrintable(service->log()));
    QVERIFY2(NetworkLab::clientState() == before, qPrintable(NetworkLab::changesSince(before) + service->log()));
    qInfo("machine as before %lld ms after the service started again", timer.elapsed());
    QVERIFY(QDir(runtime + QStringLiteral(".state")).entryList(QDir::Files).isEmpty());
    QCOMPARE(NetworkLab::askEcho(), NetworkLab::homeAddress());
    QCOMPARE(NetworkLab::resolve(NetworkLab::testName()), NetworkLab::homeAnswer());
    // The caller learnt that its tunnel is gone.
    QVERIFY2(!caller.waitFor(QStringLiteral("EXIT"), 1000).isEmpty(), qPrintable(caller.seen()));
}

void TestTunnelService::routesOpenVpnRemovedComeBack_data()
{
    QTest::addColumn<QString>("gateway"); // the profile's redirect-gateway
    QTest::addColumn<QString>("end");
    QTest::newRow("plain, OpenVPN killed") << "redirect-gateway" << "OpenVPN killed";
    // OpenVPN tells a server that is gone goodbye for 10 s; it is killed
    // after the stop's grace, before it has put the home default back.
    QTest::newRow("plain, outlives the grace") << "redirect-gateway\nexplicit-exit-notify 10" << "server gone, stop";
    QTest::newRow("plain, stop") << "redirect-gateway" << "stop";
    QTest::newRow("def1 block-local, OpenVPN killed") << "redirect-gateway def1 block-local" << "OpenVPN killed";
}

void TestTunnelService::routesOpenVpnRemovedComeBack()
{
    QFETCH(QString, gateway);
    QFETCH(QString, end);
    const QStringList before = NetworkLab::clientState();
    // Its own server: one row stops it.
    TestVpnServer server(m_lab, TestVpnServer::Udp);
    server.addAccount(QStringLiteral("alice"), QStringLiteral("s3cret"));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const QString config = writeConfig(QStringLiteral("gateway.conf"),
                                       server.clientConfig() + QStringLiteral("pull-filter ignore redirect-gateway\n") +
                                           gateway + QLatin1Char('\n'));
    UnprivilegedCaller caller(kMember, {kGroup}, QStringLiteral("tunnel_caller"), callerArguments(kMember, config));
    QVERIFY2(!caller.waitFor(QStringLiteral("READY")).isEmpty(), qPrintable(caller.seen() + serviceLog()));
    QCOMPARE(NetworkLab::askEcho(), NetworkLab::exitAddress());
    if (!gateway.contains(QLatin1String("def1")))
        QVERIFY2(!NetworkLab::routes().contains("default via " + NetworkLab::homeGateway().toLatin1()),
                 "OpenVPN left the home default in place");

    if (end == QLatin1String("OpenVPN killed")) {
        const QList<qint64> openVpn = NetworkLab::clientOpenVpnProcesses();
        QCOMPARE(openVpn.size(), 1);
        QCOMPARE(::kill(pid_t(openVpn.first()), SIGKILL), 0);
    } else {
        if (end == QLatin1String("server gone, stop"))
            server.stop();
        caller.write("stop\n");
    }
    QVERIFY2(!caller.waitFor(QStringLiteral("EXIT"), 15000).isEmpty(), qPrintable(caller.seen()));
    QVERIFY(NetworkLab::clientOpenVpnProcesses().isEmpty());
    QVERIFY2(NetworkLab::clientState() == before, qPrintable(NetworkLab::changesSince(before)));
    QCOMPARE(NetworkLab::askEcho(), NetworkLab::homeAddress());
}

void TestTunnelService::nothingLeavesOutsideTheTunnel_data()
{
    QTest::addColumn<QString>("event");
    QTest::newRow("OpenVPN killed") << "OpenVPN killed";
    QTest::newRow("program killed") << "program killed";
    QTest::newRow("server gone, attempt given up") << "server gone";
    QTest::newRow("home link down 5 s") << "home link down";
    QTest::newRow("server restarted") << "server restarted";
    QTest::newRow("service killed and restarted") << "service killed";
    QTest::newRow("server switch") << "server switch";
}

void TestTunnelService::nothingLeavesOutsideTheTunnel()
{
    QFETCH(QString, event);
    const QStringList before = NetworkLab::clientState();
    const QByteArray rulesetBefore = nftRuleset();
    // Servers of its own: rows stop and restart them. TCP: a restart is
    // noticed at once.
    TestVpnServer server(m_lab, TestVpnServer::Tcp), next(m_lab, TestVpnServer::Udp);
    for (TestVpnServer *vpn : {&server, &next}) {
        vpn->addAccount(QStringLiteral("alice"), QStringLiteral("s3cret"));
        QVERIFY2(vpn->start(), qPrintable(vpn->errorString()));
    }
    const QString socket = m_dir.filePath(QStringLiteral("leak.socket"));
    const QString runtime = m_dir.filePath(QStringLiteral("leak"));
    auto service = std::make_unique<ServiceRun>(socket, runtime);
    QVERIFY2(service->waitReady(), qPrintable(service->log()));
    auto caller = std::make_unique<Caller>(
        kMember, QList<uint>{kGroup}, QStringLiteral("tunnel_caller"),
        callerArguments(kMember, writeConfig(QStringLiteral("leak.conf"), server.clientConfig()), socket));
    TrafficStream stream({server.tunnelAddress(), next.tunnelAddress()});
    QVERIFY2(!caller->waitFor(QStringLiteral("READY")).isEmpty(), qPrintable(caller->seen() + service->log()));
    QVERIFY(!nftRuleset().isEmpty());

    // From the first Connected on, until the program is told the tunnel is over.
    const qint64 atConnected = m_lab.packetsOutsideTunnel();
    QVERIFY(atConnected >= 0);
    const int roundsAtConnected = stream.rounds();
    // The stream runs while the event happens: some rounds first.
    QTRY_VERIFY_WITH_TIMEOUT(stream.rounds() > roundsAtConnected + 5, 5000);
    auto waitForExit = [&caller] { return !caller->waitFor(QStringLiteral("EXIT"), 30000).isEmpty(); };
    qint64 atDisconnected = -1;
    if (event == QLatin1String("OpenVPN killed")) {
        QCOMPARE(::kill(pid_t(NetworkLab::clientOpenVpnProcesses().value(0)), SIGKILL), 0);
        QVERIFY(waitForExit());
    } else if (event == QLatin1String("program killed")) {
        caller.reset();
        QTRY_VERIFY_WITH_TIMEOUT(NetworkLab::clientOpenVpnProcesses().isEmpty(), 5000);
    } else if (event == QLatin1String("server gone") || event == QLatin1String("home link down")) {
        const QStringList link = m_lab.commandOn(NetworkLab::Internet)
                                 + QStringList{QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"),
                                               QStringLiteral("home1")};
        const QStringList keepAddresses = m_lab.commandOn(NetworkLab::Internet)
                                          + QStringList{QStringLiteral("sysctl"), QStringLiteral("-qw"),
                                                        QStringLiteral("net.ipv6.conf.home1.keep_addr_on_down=1")};
        if (event == QLatin1String("server gone")) {
            server.stop();
        } else {
            // The router's IPv6 addresses would go with the link otherwise.
            QCOMPARE(QProcess::execute(keepAddresses.first(), keepAddresses.mid(1)), 0);
            QCOMPARE(QProcess::execute(link.first(), link.mid(1) << QStringLiteral("down")), 0);
        }
        QTest::qWait(5000);
        if (event == QLatin1String("home link down"))
            QCOMPARE(QProcess::execute(link.first(), link.mid(1) << QStringLiteral("up")), 0);
        caller->write("stop\n");
        QVERIFY(waitForExit());
    } else if (event == QLatin1String("server restarted")) {
        server.stop();
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY2(!caller->waitFor(QStringLiteral("READY")).isEmpty(), qPrintable(caller->seen()));
        caller->write("stop\n");
        QVERIFY(waitForExit());
    } else if (event == QLatin1String("service killed")) {
        service->process().kill();
        QVERIFY(service->process().waitForFinished(5000));
        QVERIFY(waitForExit());
        // While the service is down the block stays (the program shows
        // Disconnected): the machine fails closed until it is back.
        QTest::qWait(1000);
        atDisconnected = m_lab.packetsOutsideTunnel();
        service = std::make_unique<ServiceRun>(socket, runtime);
        QVERIFY2(service->waitReady(), qPrintable(service->log()));
    } else {
        // The program stops and asks for the next server at once.
        caller->write("switch\n");
        QVERIFY(waitForExit());
        caller = std::make_unique<Caller>(
            kMember, QList<uint>{kGroup}, QStringLiteral("tunnel_caller"),
            callerArguments(kMember, writeConfig(QStringLiteral("next.conf"), next.clientConfig()), socket));
        QVERIFY2(!caller->waitFor(QStringLiteral("READY")).isEmpty(), qPrintable(caller->seen() + service->log()));
        QCOMPARE(m_lab.packetsOutsideTunnel(), atConnected);
        caller->write("stop\n");
        QVERIFY(waitForExit());
    }
    if (atDisconnected < 0)
        atDisconnected = m_lab.packetsOutsideTunnel();
    QVERIFY2(stream.rounds() > roundsAtConnected + 5, "the stream stalled");
    QVERIFY2(atDisconnected == atConnected,
             qPrintable(QStringLiteral("%1 packets left outside the tunnel").arg(atDisconnected - atConnected)));

    // Once Disconnected, traffic flows, and the machine is as before.
    QTRY_VERIFY_WITH_TIMEOUT(m_lab.packetsOutsideTunnel() > atDisconnected, 5000);
    QTRY_VERIFY2_WITH_TIMEOUT(NetworkLab::clientState() == before, qPrintable(NetworkLab::changesSince(before)), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(nftRuleset(), rulesetBefore, 2000);
    QVERIFY(NetworkLab::clientOpenVpnProcesses().isEmpty());
}

void TestTunnelService::aTunnelThatKeepsTheDefaultRouteBlocksNothing()
{
    // A company gateway: only its own routes go through the tunnel.
    const QByteArray rulesetBefore = nftRuleset();
    const QString config = writeConfig(QStringLiteral("split.conf"),
                                       m_vpn->clientConfig() + QStringLiteral("pull-filter ignore redirect-gateway\n"
                                                                              "route 203.0.113.20 255.255.255.255\n"));
    Caller caller(kMember, {kGroup}, QStringLiteral("tunnel_caller"), callerArguments(kMember, config));
    QVERIFY2(!caller.waitFor(QStringLiteral("READY")).isEmpty(), qPrintable(caller.seen() + serviceLog()));
    QCOMPARE(nftRuleset(), rulesetBefore);
    QCOMPARE(NetworkLab::askEcho(), NetworkLab::homeAddress());
    QCOMPARE(NetworkLab::askEchoAt(NetworkLab::echo6Url()), NetworkLab::homeAddress6());
    caller.write("stop\n");
    QVERIFY2(!caller.waitFor(QStringLiteral("EXIT")).isEmpty(), qPrintable(caller.seen()));
    QCOMPARE(nftRuleset(), rulesetBefore);
}

void TestTunnelService::programSwitchingServersLeavesNothingOutside()
{
    // The programs' own engine: stop, and the next server 1 s after
    // Disconnected, as Quorlin does when another server is picked.
    const QStringList before = NetworkLab::clientState();
    const QByteArray rulesetBefore = nftRuleset();
    TestVpnServer next(m_lab, TestVpnServer::Udp);
    next.addAccount(QStringLiteral("alice"), QStringLiteral("s3cret"));
    QVERIFY2(next.start(), qPrintable(next.errorString()));
    const QString nextConfig = writeConfig(QStringLiteral("switch.conf"), next.clientConfig());
    TrafficStream stream({m_vpn->tunnelAddress(), next.tunnelAddress()});
    auto program = startProgram(kMember, {kGroup});
    QVERIFY2(!program->waitFor(QStringLiteral("STATUS 2")).isEmpty(), qPrintable(program->seen() + serviceLog()));
    const qint64 atConnected = m_lab.packetsOutsideTunnel();
    QVERIFY(atConnected >= 0);

    program->write("switch " + QFile::encodeName(nextConfig) + "\n");
    QVERIFY2(!program->waitFor(QStringLiteral("STATUS 0")).isEmpty(), qPrintable(program->seen()));
    QVERIFY2(!program->waitFor(QStringLiteral("STATUS 2")).isEmpty(), qPrintable(program->seen() + serviceLog()));
    QCOMPARE(NetworkLab::askEcho(), NetworkLab::exitAddress());
    const qint64 leaked = m_lab.packetsOutsideTunnel() - atConnected;
    QVERIFY2(leaked == 0, qPrintable(QStringLiteral("%1 packets left outside the tunnel in the switch").arg(leaked)));

    program->write("disconnect\n");
    QVERIFY(!program->waitFor(QStringLiteral("STATUS 0")).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(m_lab.packetsOutsideTunnel() > atConnected + leaked, 5000);
    QTRY_VERIFY2_WITH_TIMEOUT(NetworkLab::clientState() == before, qPrintable(NetworkLab::changesSince(before)), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(nftRuleset(), rulesetBefore, 2000);
    program->write("quit\n");
    QVERIFY(program->waitForEnd());
}

void TestTunnelService::aSecondTunnelMayNotRouteTheFirstOnesTraffic_data()
{
    QTest::addColumn<bool>("firstRedirects");
    QTest::addColumn<bool>("sameServer");
    // Its def1 routes would go before the first one's: the first member's
    // traffic would leave through the second member's server.
    QTest::newRow("another server") << true << false;
    // Its def1 routes would fail against the first one's ("File exists"),
    // and its traffic go home once the first one ends.
    QTest::newRow("the same server") << true << true;
    // Beside a split tunnel the redirect is known only with its routes in
    // place (OpenVPN 2.6): ended then, and OpenVPN takes them away.
    QTest::newRow("a redirect beside a split tunnel") << false << false;
}

void TestTunnelService::aSecondTunnelMayNotRouteTheFirstOnesTraffic()
{
    // One main table for the whole machine: while one member's tunnel routes
    // everything, another member's that would route anything is ended before
    // OpenVPN adds a route, and its program says why.
    QFETCH(bool, firstRedirects);
    QFETCH(bool, sameServer);
    const QString firstConfig = firstRedirects ? m_config
                                               : writeConfig(QStringLiteral("split.conf"),
                                                             withoutRedirect(*m_vpn) + QStringLiteral("route 192.0.2.0 255.255.255.0\n"));
    // Its own account: the server ends an older session of the same name.
    Caller first(kMember, {kGroup}, QStringLiteral("tunnel_caller"),
                 callerArguments(kMember, firstConfig) << QStringLiteral("--user") << QStringLiteral("user0"));
    QVERIFY2(!first.waitFor(QStringLiteral("READY")).isEmpty(), qPrintable(first.seen() + serviceLog()));
    const QByteArray routesOfFirst = NetworkLab::routes();
    const QByteArray resolvConfOfFirst = NetworkLab::resolvConf();
    QVERIFY(routesOfFirst != m_routes);
    QCOMPARE(routesOfFirst.contains("192.0.2.0/24"), !firstRedirects);

    const QString config = sameServer ? m_config : writeConfig(QStringLiteral("second.conf"), m_echoing->clientConfig());
    auto second = startProgram(kOtherMember, {kGroup}, QString(), config);
    const QString message = second->waitFor(QStringLiteral("MESSAGE"));
    QVERIFY2(message.contains(QLatin1String("another VPN connection on this computer already sends the same traffic")),
             qPrintable(second->seen() + serviceLog()));
    QVERIFY2(!second->waitFor(QStringLiteral("STATUS 0")).isEmpty(), qPrintable(second->seen()));
    QVERIFY2(!second->seen().contains(QLatin1String("STATUS 2")), qPrintable(second->seen()));
    EXPECT_STATE(routesOfFirst, resolvConfOfFirst, 1);
    QCOMPARE(NetworkLab::askEcho(), firstRedirects ? NetworkLab::exitAddress() : NetworkLab::homeAddress());
    QTRY_VERIFY(serviceLog().contains(
        QStringLiteral("Tunnel Refused: another tunnel routes these addresses, pid")));
    second->write("quit\n");
    QVERIFY(second->waitForEnd());

    first.write("stop\n");
    QVERIFY2(!first.waitFor(QStringLiteral("EXIT")).isEmpty(), qPrintable(first.seen()));
    EXPECT_STATE(m_routes, m_resolvConf, 0);
}

void TestTunnelService::aRouteThatCouldNotBeAddedEndsTheTunnel()
{
    // Another network of the machine (not a tunnel of ours) has the VPN
    // server's tunnel subnet: the kernel reaches the tunnel's gateway there
    // and puts OpenVPN's def1 routes on its device. OpenVPN goes on as
    // connected; the service sees the routes missing on the tunnel's device.
    const QString address = m_vpn->tunnelSubnet().section(QLatin1Char('.'), 0, 2) + QStringLiteral(".200/24");
    QVERIFY(ip({QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("other0"), QStringLiteral("type"),
                QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), QStringLiteral("other1")}));
    auto removeDevice = qScopeGuard([] { ip({QStringLiteral("link"), QStringLiteral("del"), QStringLiteral("other0")}); });
    QVERIFY(ip({QStringLiteral("address"), QStringLiteral("add"), address, QStringLiteral("dev"), QStringLiteral("other0")}));
    QVERIFY(ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("other0"), QStringLiteral("up")}));
    QVERIFY(ip({QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("other1"), QStringLiteral("up")}));
    const QByteArray routes = NetworkLab::routes();
    const QByteArray resolvConf = NetworkLab::resolvConf();

    Caller caller(kMember, {kGroup}, QStringLiteral("tunnel_caller"), callerArguments(kMember, m_config));
    QCOMPARE(caller.waitFor(QStringLiteral("REFUSED")), QStringLiteral("REFUSED routes a route could not be added"));
    QVERIFY2(!caller.waitFor(QStringLiteral("EXIT")).isEmpty(), qPrintable(caller.seen()));
    QVERIFY2(!caller.seen().contains(QLatin1String("READY")), qPrintable(caller.seen()));
    EXPECT_STATE(routes, resolvConf, 0);
    QTRY_VERIFY(serviceLog().contains(QLatin1String("Tunnel Route Missing: 0.0.0.0/0")));
}

void TestTunnelService::oneMemberCannotCrowdOutAnother()
{
    // One member's 200 half-sent requests take 16 of the service's 128
    // connections (the defaults); another member is served meanwhile.
    ServiceRun service(m_dir.filePath(QStringLiteral("crowd.socket")), serviceRuntime());
    QVERIFY2(service.waitReady(), qPrintable(service.log()));
    Caller crowd(kMember, {kGroup}, QStringLiteral("tunnel_caller"),
                 {QStringLiteral("--service"), service.socket(), QStringLiteral("--hold"), QStringLiteral("200")});
    QCOMPARE(crowd.waitFor(QStringLiteral("HELD"), 60000), QStringLiteral("HELD 16 REFUSED 184"));
    QVERIFY2(service.waitForLog(QStringLiteral("Caller Refused: 16 connections open of this user, uid %1").arg(kMember)),
             qPrintable(service.log()));

    Caller other(kOtherMember, {kGroup}, QStringLiteral("tunnel_caller"),
                 callerArguments(kOtherMember, m_config, service.socket()));
    QVERIFY2(!other.waitFor(QStringLiteral("READY")).isEmpty(), qPrintable(other.seen() + service.log()));
    QCOMPARE(NetworkLab::clientOpenVpnProcesses().size(), 1);
    QCOMPARE(NetworkLab::askEcho(), NetworkLab::exitAddress());
    other.write("stop\n");
    QVERIFY2(!other.waitFor(QStringLiteral("EXIT")).isEmpty(), qPrintable(other.seen()));
    crowd.kill();
    EXPECT_STATE(m_routes, m_resolvConf, 0);
}

void TestTunnelService::oneMemberCannotFloodTheLog()
{
    ServiceRun service(m_dir.filePath(QStringLiteral("logflood.socket")), serviceRuntime());
    QVERIFY2(service.waitReady(), qPrintable(service.log()));
    // A path that a reader would see reversed, and one of a megabyte.
    const QString reversed = runtimeOf(kMember) + QString::fromUtf8("/\xe2\x80\xae" "gnp.exe");
    Caller bidi(kMember, {kGroup}, QStringLiteral("tunnel_caller"),
                callerArguments(kMember, m_config, service.socket()) << QStringLiteral("--management") << reversed);
    QCOMPARE(bidi.waitFor(QStringLiteral("REFUSED")), QStringLiteral("REFUSED management management socket not usable"));
    Caller huge(kMember, {kGroup}, QStringLiteral("tunnel_caller"),
                callerArguments(kMember, m_config, service.socket()) << QStringLiteral("--pad-management")
                                                                       << QStringLiteral("1000000"));
    QCOMPARE(huge.waitFor(QStringLiteral("REFUSED")), QStringLiteral("REFUSED management management socket not usable"));
    // 3000 malformed requests as fast as the service answers.
    Caller malformed(kMember, {kGroup}, QStringLiteral("tunnel_caller"),
                     {QStringLiteral("--service"), service.socket(), QStringLiteral("--malformed"), QStringLiteral("3000")});
    QCOMPARE(malformed.waitFor(QStringLiteral("MALFORMED"), 120000), QStringLiteral("MALFORMED 3000"));
    // A third member's OpenVPN restarting without pause: its end is logged
    // once, however many restart lines follow until OpenVPN is gone.
    Caller looping(kThird, {kGroup}, QStringLiteral("tunnel_caller"),
                   callerArguments(kThird, unreachableConfig(), service.socket()) << QStringLiteral("--eager"));
    QVERIFY2(!looping.waitFor(QStringLiteral("EXIT"), 55000).isEmpty(), qPrintable(looping.seen()));
    // Another member meanwhile: a tunnel as usual, and its lines in the log.
    Caller other(kOtherMember, {kGroup}, QStringLiteral("tunnel_caller"),
                 callerArguments(kOtherMember, m_config, service.socket()));
    QVERIFY2(!other.waitFor(QStringLiteral("READY")).isEmpty(), qPrintable(other.seen() + service.log()));
    other.write("stop\n");
    QVERIFY2(!other.waitFor(QStringLiteral("EXIT")).isEmpty(), qPrintable(other.seen()));
    EXPECT_STATE(m_routes, m_resolvConf, 0);

    const QString log = service.log();
    QVERIFY2(log.contains(runtimeOf(kMember) + QStringLiteral("/\\u202egnp.exe: no such socket")), qPrintable(log.left(4000)));
    QVERIFY(!log.contains(QChar(0x202e)));
    const QString hugePath = runtimeOf(kMember) + QStringLiteral("/caller/management") + QString(1000000, QLatin1Char('x'));
    QVERIFY2(log.contains(hugePath.left(ServiceLog::kMaxLoggedChars)
                          + QStringLiteral("... (%1 characters): path too long (uid %2)").arg(hugePath.size()).arg(kMember)),
             qPrintable(log.left(4000)));
    const int malformedLines = log.count(QStringLiteral("Request Refused: malformed, uid %1").arg(kMember));
    QVERIFY2(malformedLines > 0 && malformedLines <= 60, qPrintable(QString::number(malformedLines)));
    QCOMPARE(log.count(QStringLiteral("Tunnel Ended: ")), 1);
    QVERIFY(log.contains(QStringLiteral("Tunnel Ended: 21 restarts within a minute")));
    QVERIFY(log.contains(QStringLiteral("for uid %1").arg(kOtherMember)));
    QVERIFY2(log.size() < 64 * 1024, qPrintable(QString::number(log.size())));
    qInfo("service log after the flood: %d bytes, %d of 3000 malformed requests logged", int(log.size()), malformedLines);
}

void TestTunnelService::aServersDnsValuesAreBounded()
{
    // After its own resolver: loopback and unspecified resolvers, 40 more
    // and 40 long search domains.
    TestVpnServer server(m_lab);
    server.addAccount(QStringLiteral("alice"), QStringLiteral("s3cret"));
    for (const char *local : {"DNS 127.0.0.1", "DNS6 ::1", "DNS 0.0.0.0", "DNS6 ::"})
        server.addPushedOption(QStringLiteral("dhcp-option ") + QLatin1String(local));
    for (int i = 1; i <= 40; ++i)
        server.addPushedOption(QStringLiteral("dhcp-option DNS 192.0.2.%1").arg(i));
    for (int i = 1; i <= 40; ++i)
        server.addPushedOption(QStringLiteral("dhcp-option DOMAIN-SEARCH d%1.%2.test").arg(i, 2, 10, QLatin1Char('0')).arg(QString(50, QLatin1Char('a'))));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    Caller caller(kMember, {kGroup}, QStringLiteral("tunnel_caller"),
                  callerArguments(kMember, writeConfig(QStringLiteral("dns-flood.conf"), server.clientConfig())));
    QVERIFY2(!caller.waitFor(QStringLiteral("READY")).isEmpty(), qPrintable(caller.seen() + serviceLog()));
    QByteArray applied;
    for (const QByteArray &line : NetworkLab::resolvConf().split('\n')) {
        if (!line.isEmpty() && !line.startsWith('#'))
            applied += line + '\n';
    }
    const QByteArray domain = '.' + QByteArray(50, 'a') + ".test";
    // What glibc reads: three name servers, the first ones that are somewhere else.
    QCOMPARE(applied, "nameserver " + server.tunnelAddress().toLatin1() + "\nnameserver 192.0.2.1\nnameserver 192.0.2.2\n"
                          "search d01" + domain + " d02" + domain + " d03" + domain + " d04" + domain + '\n');
    caller.write("stop\n");
    QVERIFY2(!caller.waitFor(QStringLiteral("EXIT")).isEmpty(), qPrintable(caller.seen()));
    EXPECT_STATE(m_routes, m_resolvConf, 0);
}

void TestTunnelService::aPushedShortIpv6RouteKeepsTheBlock()
{
    // A server with IPv6 in its tunnel that pushes def1 and only ::/4 for
    // IPv6: the rest of IPv6 would leave through the home router.
    TestVpnServer server(m_lab);
    server.addAccount(QStringLiteral("alice"), QStringLiteral("s3cret"));
    server.setExtraConfig("server-ipv6 " + server.tunnelSubnet6().toLatin1() + "\n");
    server.addPushedOption(QStringLiteral("route-ipv6 ::/4"));
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const QStringList before = NetworkLab::clientState();
    const QByteArray routes = NetworkLab::routes();
    const qint64 atStart = m_lab.ipv6PacketsBeyondHome();
    QVERIFY(atStart >= 0);

    Caller caller(kMember, {kGroup}, QStringLiteral("tunnel_caller"),
                  callerArguments(kMember, writeConfig(QStringLiteral("short6.conf"), server.clientConfig())));
    QVERIFY2(!caller.waitFor(QStringLiteral("READY")).isEmpty(), qPrintable(caller.seen() + serviceLog()));
    QVERIFY2(NetworkLab::routes(6).contains("::/4 dev tun"), NetworkLab::routes(6).constData());
    const qint64 refusedAfter = NetworkLab::ipv6EchoRefusedAfterMs();
    QVERIFY2(refusedAfter >= 0 && refusedAfter < 100, qPrintable(QString::number(refusedAfter)));
    QCOMPARE(m_lab.ipv6PacketsBeyondHome(), atStart);

    caller.write("stop\n");
    QVERIFY2(!caller.waitFor(QStringLiteral("EXIT")).isEmpty(), qPrintable(caller.seen()));
    EXPECT_STATE(routes, m_resolvConf, 0);
    QTRY_VERIFY2_WITH_TIMEOUT(NetworkLab::clientState() == before, qPrintable(NetworkLab::changesSince(before)), 5000);
}

QTEST_GUILESS_MAIN(TestTunnelService)
#include "tst_tunnelservice.moc"
