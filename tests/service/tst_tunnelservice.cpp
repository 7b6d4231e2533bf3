// The tunnel service as installed: run as root, asked by programs and callers
// that run as unprivileged users (setpriv with ids of our own; no users or
// groups are added), a real OpenVPN in the network lab, inside the private
// namespaces the test runner makes.
//
// engine_caller is the programs' engine; tunnel_caller speaks the service's
// protocol directly and plays OpenVPN's management peer itself.
#include "networklab.h"
#include "pinnedsocket.h"
#include "testvpnserver.h"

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

// What the service once acted on when it was anywhere in a line of OpenVPN's
// output: removing the home network's default route at the end, a resolver of
// the text's choosing, a tunnel taken as complete.
const QStringList kForgedLines{
    QStringLiteral("net_route_v4_add: 0.0.0.0/0 via 198.51.100.1 dev [NULL] table 0 metric -1"),
    QStringLiteral("PUSH: Received control message: 'PUSH_REPLY,dhcp-option DNS 203.0.113.99'"),
    QStringLiteral("Initialization Sequence Completed"),
};
const QByteArray kForgedResolver = "203.0.113.99";

QString binary(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

// One program run as an unprivileged user; its stdout is one event a line.
class Caller
{
public:
    Caller(uint uid, const QList<uint> &groups, const QString &program, const QStringList &arguments,
           const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        QStringList setpriv{QStringLiteral("--reuid"), QString::number(uid), QStringLiteral("--regid"),
                            QString::number(uid)};
        QStringList ids;
        for (uint gid : groups)
            ids << QString::number(gid);
        setpriv << (ids.isEmpty() ? QStringLiteral("--clear-groups") : QStringLiteral("--groups=") + ids.join(','));
        setpriv << QStringLiteral("--") << binary(program) << arguments;
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStandardPaths::findExecutable(QStringLiteral("setpriv")), setpriv);
    }
    ~Caller()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    // Waits for an event line starting with `prefix`; returns it, or "".
    QString waitFor(const QString &prefix, int timeoutMs = 30000)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                m_seen << line;
                if (line.startsWith(prefix))
                    return line;
            }
            if (timer.elapsed() > timeoutMs || (m_process.state() == QProcess::NotRunning && !m_process.canReadLine()))
                return QString();
            m_process.waitForReadyRead(50);
        }
    }
    void write(const QByteArray &command) { m_process.write(command); }
    bool waitForEnd(int timeoutMs = 10000) { return m_process.waitForFinished(timeoutMs); }
    void kill()
    {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(5000);
    }
    QString seen() const { return m_seen.join(QLatin1String(" | ")); }

private:
    QProcess m_process;
    QStringList m_seen;
};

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
    void forgedLogTextChangesNothing_data();
    void forgedLogTextChangesNothing();
    void twoTunnelsLeaveTheResolverFileAsBefore_data();
    void twoTunnelsLeaveTheResolverFileAsBefore();

private:
    QString runtimeOf(uint uid) const { return m_dir.filePath(QString::number(uid)); }
    QString writeConfig(const QString &name, const QString &text);
    QStringList callerArguments(uint uid, const QString &config, const QString &service = QString()) const;
    std::unique_ptr<Caller> startProgram(uint uid, const QList<uint> &groups, const QString &service = QString());
    QString serviceLog();

    NetworkLab m_lab;
    std::unique_ptr<TestVpnServer> m_vpn;
    std::unique_ptr<TestVpnServer> m_echoing; // pushes log text of its choice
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
    for (uint uid : {kMember, kOutsider, kOtherMember}) {
        const QByteArray runtime = QFile::encodeName(runtimeOf(uid));
        QVERIFY(QDir().mkpath(runtimeOf(uid)));
        QCOMPARE(::chown(runtime.constData(), uid, uid), 0);
        QCOMPARE(::chmod(runtime.constData(), 0700), 0);
    }
    m_config = writeConfig(QStringLiteral("client.conf"), m_vpn->clientConfig());

    QDir().mkpath(m_dir.filePath(QStringLiteral("service")));
    m_service.setProcessChannelMode(QProcess::MergedChannels);
    m_service.start(binary(QStringLiteral("marvessa-vpn-service")),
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

std::unique_ptr<Caller> TestTunnelService::startProgram(uint uid, const QList<uint> &groups, const QString &service)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MARVESSA_TUNNEL_SOCKET"),
                       service.isEmpty() ? m_dir.filePath(QStringLiteral("service.socket")) : service);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeOf(uid));
    environment.insert(QStringLiteral("TMPDIR"), runtimeOf(uid));
    environment.insert(QStringLiteral("HOME"), runtimeOf(uid));
    return std::make_unique<Caller>(uid, groups, QStringLiteral("engine_caller"),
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
    Caller caller(kMember, {kGroup}, QStringLiteral("tunnel_caller"), callerArguments(kMember, m_config));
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
    Caller caller(kMember, {kGroup}, QStringLiteral("tunnel_caller"), callerArguments(kMember, config));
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
    Caller caller(kMember, {kGroup}, QStringLiteral("tunnel_caller"), callerArguments(kMember, config));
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
    Caller caller(0, {}, QStringLiteral("tunnel_caller"), callerArguments(0, config));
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
    Caller owner(kMember, {kGroup}, QStringLiteral("tunnel_caller"), callerArguments(kMember, m_config));
    QVERIFY2(!owner.waitFor(QStringLiteral("CONNECTED")).isEmpty(), qPrintable(owner.seen() + serviceLog()));
    const QString ownersSocket = runtimeOf(kMember) + QStringLiteral("/caller/management");

    Caller probe(kOtherMember, {kGroup}, QStringLiteral("tunnel_caller"), {QStringLiteral("--probe"), ownersSocket});
    QCOMPARE(probe.waitFor(QStringLiteral("REACHED")), QString());
    QVERIFY2(probe.seen().contains(QLatin1String("DENIED")), qPrintable(probe.seen()));

    // Nor may another member have OpenVPN, as root, talk to that socket.
    QStringList arguments = callerArguments(kOtherMember, m_config);
    arguments << QStringLiteral("--management") << ownersSocket;
    Caller intruder(kOtherMember, {kGroup}, QStringLiteral("tunnel_caller"), arguments);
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
                    {QStringLiteral("--listen=") + socket, binary(QStringLiteral("marvessa-vpn-service")),
                     QStringLiteral("--socket"), m_dir.filePath(QStringLiteral("unused.socket")),
                     QStringLiteral("--group"), QString::number(kGroup), QStringLiteral("--runtime-dir"),
                     m_dir.filePath(QStringLiteral("service"))});
    QTRY_VERIFY(QFileInfo::exists(socket));
    QCOMPARE(::chmod(QFile::encodeName(socket).constData(), 0666), 0);

    Caller caller(kMember, {kGroup}, QStringLiteral("tunnel_caller"), callerArguments(kMember, m_config, socket));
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
    service.start(binary(QStringLiteral("marvessa-vpn-service")),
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
    QVERIFY2(!caller.waitFor(QStringLiteral("CONNECTED")).isEmpty(), qPrintable(caller.seen()));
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
    Caller first(kMember, {kGroup}, QStringLiteral("tunnel_caller"), callerArguments(kMember, m_config));
    QVERIFY2(!first.waitFor(QStringLiteral("READY")).isEmpty(), qPrintable(first.seen() + serviceLog()));
    QVERIFY(NetworkLab::resolvConf().contains(resolverOf(*m_vpn)));
    Caller second(kOtherMember, {kGroup}, QStringLiteral("tunnel_caller"),
                  callerArguments(kOtherMember, writeConfig(QStringLiteral("second.conf"), m_echoing->clientConfig())));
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

QTEST_GUILESS_MAIN(TestTunnelService)
#include "tst_tunnelservice.moc"
