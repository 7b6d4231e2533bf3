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
#include "testvpnserver.h"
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
    void ipv6BesideTheTunnel_data();
    void ipv6BesideTheTunnel();
    void providerProfileConnects_data();
    void providerProfileConnects();

private:
    QString runtimeOf(uint uid) const { return m_dir.filePath(QString::number(uid)); }
    QString writeConfig(const QString &name, const QString &text);
    QStringList callerArguments(uint uid, const QString &config, const QString &service = QString()) const;
    std::unique_ptr<UnprivilegedCaller> startProgram(uint uid, const QList<uint> &groups, const QString &service = QString());
    QString serviceLog();

    NetworkLab m_lab;
    std::unique_ptr<TestVpnServer> m_vpn;
    std::unique_ptr<TestVpnServer> m_vpn6; // pushes IPv6 as well
    QTemporaryDir m_dir;
    QProcess m_service;
    QString m_serviceLog;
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
    QVERIFY2(m_vpn->start(), qPrintable(m_vpn->errorString()));

    // The users reach the service socket and the configurations below the
    // test's folder, and each has a private runtime folder there.
    QCOMPARE(::chmod(QFile::encodeName(m_dir.path()).constData(), 0711), 0);
    for (uint uid : {kMember, kOutsider, kOtherMember}) {
        const QByteArray runtime = QFile::encodeName(runtimeOf(uid));
        QVERIFY(QDir().mkpath(runtimeOf(uid)));
        QCOMPARE(::chown(runtime.constData(), uid, uid), 0);
        QCOMPARE(::chmod(runtime.constData(), 0700), 0);
    }
    m_config = writeConfig(QStringLiteral("client.conf"), m_vpn->clientConfig());
    m_vpn6.reset(new TestVpnServer(m_lab, TestVpnServer::Udp));
    m_vpn6->setIpv6(true);
    m_vpn6->addAccount(QStringLiteral("alice"), QStringLiteral("s3cret"));
    QVERIFY2(m_vpn6->start(), qPrintable(m_vpn6->errorString()));

    QDir().mkpath(m_dir.filePath(QStringLiteral("service")));
    m_service.setProcessChannelMode(QProcess::MergedChannels);
    m_service.start(UnprivilegedCaller::binary(QStringLiteral("marvessa-vpn-service")),
                    {QStringLiteral("--socket"), m_dir.filePath(QStringLiteral("service.socket")),
                     QStringLiteral("--group"), QString::number(kGroup), QStringLiteral("--runtime-dir"),
                     m_dir.filePath(QStringLiteral("service"))});
    QTRY_VERIFY_WITH_TIMEOUT(serviceLog().contains(QLatin1String("Service Ready")), 10000);

    m_resolvConf = NetworkLab::resolvConf();
    m_routes = NetworkLab::routes();
}

void TestTunnelService::cleanupTestCase()
{
    m_service.terminate();
    m_service.waitForFinished(5000);
}

void TestTunnelService::cleanup()
{
    QTRY_VERIFY_WITH_TIMEOUT(NetworkLab::clientOpenVpnProcesses().isEmpty(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(NetworkLab::resolvConf(), m_resolvConf, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(NetworkLab::routes(), m_routes, 5000);
    // The service keeps no configuration once a run is over, nor of a refused one.
    QTRY_COMPARE(QDir(m_dir.filePath(QStringLiteral("service"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList());
}

QString TestTunnelService::writeConfig(const QString &name, const QString &text)
{
    QFile file(m_dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(text.toUtf8());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadOther | QFileDevice::ReadGroup);
    return file.fileName();
}

QStringList TestTunnelService::callerArguments(uint uid, const QString &config, const QString &service) const
{
    return {QStringLiteral("--service"),
            service.isEmpty() ? m_dir.filePath(QStringLiteral("service.socket")) : service,
            QStringLiteral("--folder"), runtimeOf(uid) + QStringLiteral("/caller"), QStringLiteral("--config"), config};
}

std::unique_ptr<UnprivilegedCaller> TestTunnelService::startProgram(uint uid, const QList<uint> &groups, const QString &service)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MARVESSA_TUNNEL_SOCKET"),
                       service.isEmpty() ? m_dir.filePath(QStringLiteral("service.socket")) : service);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeOf(uid));
    environment.insert(QStringLiteral("TMPDIR"), runtimeOf(uid));
    environment.insert(QStringLiteral("HOME"), runtimeOf(uid));
    return std::make_unique<UnprivilegedCaller>(uid, groups, QStringLiteral("engine_caller"),
                                    QStringList{m_config, QStringLiteral("alice"), QStringLiteral("s3cret")},
                                    environment);
}

QString TestTunnelService::serviceLog()
{
    m_serviceLog += QString::fromLocal8Bit(m_service.readAll());
    return m_serviceLog;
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
                    {QStringLiteral("--listen=") + socket, UnprivilegedCaller::binary(QStringLiteral("marvessa-vpn-service")),
                     QStringLiteral("--socket"), m_dir.filePath(QStringLiteral("unused.socket")),
                     QStringLiteral("--group"), QString::number(kGroup), QStringLiteral("--runtime-dir"),
                     m_dir.filePath(QStringLiteral("service"))});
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

    QTemporaryDir serviceDir;
    PinnedSocket pinned;
    QCOMPARE(pinned.pin(path, ::geteuid(), serviceDir.path()), QString());
    QVERIFY(QFile::rename(path, path + QStringLiteral(".old")));
    QVERIFY(QFile::link(someoneElses.fullServerName(), path));

    QLocalSocket openVpn;
    openVpn.connectToServer(pinned.path());
    QVERIFY(openVpn.waitForConnected(5000));
    QVERIFY(checked.waitForNewConnection(5000));
    QVERIFY(!someoneElses.hasPendingConnections());

    const QString pinPath = pinned.path();
    pinned.release();
    QVERIFY(!QFileInfo::exists(pinPath));
    QVERIFY(QDir(serviceDir.path()).isEmpty());

    // A link in place of the socket at check time is refused outright.
    QCOMPARE(pinned.pin(path, ::geteuid(), serviceDir.path()), QStringLiteral("not a socket"));
}

void TestTunnelService::aHungDnsToolStallsNoOtherTunnel()
{
    // systemd-resolved's way, with a resolvectl that hangs 5 s on the first
    // tunnel's DNS: the second member's tunnel and the first one's end must
    // not wait for it. A resolved of our own exists only in this test's mounts.
    QTemporaryDir tools;
    const QString hang = tools.filePath(QStringLiteral("hang"));
    QFile script(tools.filePath(QStringLiteral("resolvectl")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nif [ \"$1\" = dns ] && rm \"" + QFile::encodeName(hang) + "\" 2>/dev/null; then sleep 5; fi\n"
                 "exit 0\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
    QVERIFY(QFile(hang).open(QIODevice::WriteOnly));
    QTemporaryDir run;
    QVERIFY(QDir().mkpath(run.filePath(QStringLiteral("systemd/resolve"))));
    QCOMPARE(::mount(QFile::encodeName(run.path()).constData(), "/run", nullptr, MS_BIND, nullptr), 0);
    auto unmount = qScopeGuard([] { ::umount2("/run", MNT_DETACH); });
    const QByteArray home = NetworkLab::resolvConf();
    QVERIFY(NetworkLab::writeResolvConf("nameserver 127.0.0.53\n"));
    auto restoreFile = qScopeGuard([home] { NetworkLab::writeResolvConf(home); });

    const QString socket = m_dir.filePath(QStringLiteral("resolved.socket"));
    QProcess service;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), tools.path() + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    service.setProcessEnvironment(environment);
    service.setProcessChannelMode(QProcess::ForwardedChannels);
    service.start(UnprivilegedCaller::binary(QStringLiteral("marvessa-vpn-service")),
                  {QStringLiteral("--socket"), socket, QStringLiteral("--group"), QString::number(kGroup),
                   QStringLiteral("--runtime-dir"), m_dir.filePath(QStringLiteral("service"))});
    QTRY_VERIFY(QFileInfo::exists(socket));

    auto first = startProgram(kMember, {kGroup}, socket);
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(hang), 20000); // its DNS is being applied, and hangs
    QElapsedTimer timer;
    timer.start();
    auto second = startProgram(kOtherMember, {kGroup}, socket);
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
    service.terminate();
    QVERIFY(service.waitForFinished(10000));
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

QTEST_GUILESS_MAIN(TestTunnelService)
#include "tst_tunnelservice.moc"
