/*
 * Builds a small network around the calling process: two network namespaces kept alive by sleeping
 * holder processes, veth links and addresses set up with ip and sysctl, nftables rules and two
 * dnsmasq resolvers on the internet side, a scratch /etc/resolv.conf bind-mounted over the real
 * one, and three HTTP echoes inside the sides. start() does these in an order where each step
 * needs the earlier ones; the first failure leaves its message in m_error and stop() undoes what
 * was built. Commands reach a side through an nsenter prefix, and sockets reach it through runOn,
 * which switches the thread's namespace. The static helpers inspect the client side.
 */
#include "networklab.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QHash>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

// One setup step: where it runs (a Where) and the command.
struct NetworkLabStep
{
    // A Where value: Client (-1) runs the command directly, and any other value is the Side index
    // whose holder namespace the command enters.
    int where;
    const char *command; // "{internet}" and "{web}" stand for the sides' holder processes
};

namespace {

// mountResolvConf covers this path, so while the lab runs, reads and writes of it reach the
// scratch copy in the temporary directory.
const char kResolvConf[] = "/etc/resolv.conf";
// The kernel's first PID namespace always has this inode number.
const QByteArray kMachinePidNamespace = "pid:[4026531836]";
// The only folders tool() searches. They include the sbin folders, where ip, sysctl and nft
// usually live.
const QStringList kToolFolders{"/usr/sbin", "/sbin", "/usr/bin", "/bin"};

// Where each command runs: the client (the caller's own namespace) or a side.
enum Where { Client = -1, OnInternet = NetworkLab::Internet, OnWeb = NetworkLab::Web };
using Step = NetworkLabStep;

// Order matters. The veth peers are moved into namespaces named by holder PID, so both holders
// must exist first. Each default route comes after the address that puts its gateway on a
// connected subnet.
const Step kTopology[] = {
    {Client, "ip link add home0 type veth peer name home1 netns {internet}"},
    {Client, "ip link add wan0 netns {internet} type veth peer name wan1 netns {web}"},
    {Client, "ip addr add 198.51.100.2/24 dev home0"},
    // The link-local address is final at once, not after duplicate detection.
    {Client, "sysctl -qw net.ipv6.conf.home0.accept_dad=0"},
    {Client, "ip link set home0 up"},
    {Client, "ip route add default via 198.51.100.1"},
    {Client, "ip addr add 2001:db8:1::2/64 dev home0 nodad"},
    {Client, "ip -6 route add default via 2001:db8:1::1"},
    {OnInternet, "ip link set lo up"},
    {OnInternet, "ip addr add 198.51.100.1/24 dev home1"},
    {OnInternet, "ip link set home1 up"},
    {OnInternet, "ip addr add 203.0.113.1/24 dev wan0"},
    {OnInternet, "ip link set wan0 up"},
    {OnInternet, "ip addr add 2001:db8:1::1/64 dev home1 nodad"},
    {OnInternet, "ip addr add 2001:db8:2::1/64 dev wan0 nodad"},
    {OnInternet, "sysctl -qw net.ipv4.ip_forward=1"},
    {OnInternet, "sysctl -qw net.ipv6.conf.all.forwarding=1"},
    {OnWeb, "ip link set lo up"},
    {OnWeb, "ip addr add 203.0.113.10/24 dev wan1"},
    {OnWeb, "ip addr add 203.0.113.20/24 dev wan1"},
    {OnWeb, "ip link set wan1 up"},
    {OnWeb, "ip route add default via 203.0.113.1"},
    {OnWeb, "ip addr add 2001:db8:2::10/64 dev wan1 nodad"},
    {OnWeb, "ip -6 route add default via 2001:db8:2::1"},
};

// The home link as a laptop meets it: gone (its routes and IPv6 address go
// with it), back with its address and routes, or on another network
// (192.0.2.0/24, another address and gateway) and back home.
const Step kHomeDown[] = {
    {Client, "ip link set home0 down"},
};
const Step kHomeUp[] = {
    {Client, "ip link set home0 up"},
    {Client, "ip route add default via 198.51.100.1"},
    {Client, "ip addr add 2001:db8:1::2/64 dev home0 nodad"},
    {Client, "ip -6 route add default via 2001:db8:1::1"},
};
const Step kHomeMoved[] = {
    {OnInternet, "ip addr add 192.0.2.1/24 dev home1"},
    {Client, "ip addr add 192.0.2.2/24 dev home0"},
    {Client, "ip route replace default via 192.0.2.1"},
    {Client, "ip addr del 198.51.100.2/24 dev home0"},
};
const Step kHomeBack[] = {
    {Client, "ip addr add 198.51.100.2/24 dev home0"},
    {Client, "ip route replace default via 198.51.100.1"},
    {Client, "ip addr del 192.0.2.2/24 dev home0"},
    {OnInternet, "ip addr del 192.0.2.1/24 dev home1"},
};

// Tunnel traffic leaves with the server's own address, as at a VPN provider;
// the tunnel subnets (and the VPN resolver on them) are reached only through
// a tunnel, never from the home link. IPv6 alike; and every IPv6 packet from
// the home link to beyond it is counted, whether it gets anywhere or not.
// Every packet of either family from the home link that is not a VPN
// server's (UDP or TCP to 203.0.113.1, ports 443 and 1194 up), nor for the
// home link itself, and every DNS query, is counted as outside the tunnel.
const char kFirewall[] = R"(table ip6 lab6 {
  counter beyond_home {}
  chain prerouting {
    type filter hook prerouting priority raw;
    iifname "home1" ip6 daddr != { 2001:db8:1::/64, fe80::/10, ff00::/8 } counter name "beyond_home"
  }
  chain postrouting {
    type nat hook postrouting priority srcnat;
    ip6 saddr 2001:db8:8::/48 oifname "wan0" snat to 2001:db8:2::1
  }
  chain input {
    type filter hook input priority filter;
    iifname "home1" ip6 daddr 2001:db8:8::/48 drop
  }
  chain forward {
    type filter hook forward priority filter;
    iifname "home1" ip6 daddr 2001:db8:8::/48 drop
  }
}
table inet lableak {
  counter outside_tunnel {}
  chain prerouting {
    type filter hook prerouting priority raw;
    iifname != "home1" return
    ip daddr 203.0.113.1 meta l4proto { udp, tcp } th dport { 443, 1194-1299 } return
    meta l4proto { udp, tcp } th dport 53 counter name "outside_tunnel"
    ip daddr 198.51.100.0/24 return
    ip6 daddr { 2001:db8:1::/64, fe80::/10, ff00::/8 } return
    counter name "outside_tunnel"
  }
}
table ip lab {
  chain postrouting {
    type nat hook postrouting priority srcnat;
    ip saddr 10.8.0.0/16 oifname "wan0" snat to 203.0.113.1
  }
  chain input {
    type filter hook input priority filter;
    iifname "home1" ip daddr 10.8.0.0/16 drop
  }
  chain forward {
    type filter hook forward priority filter;
    iifname "home1" ip daddr 10.8.0.0/16 drop
  }
}
)";

// dnsmasq in the foreground with nothing of the system's: no upstream, no
// /etc/hosts, no pid file, root kept (no dnsmasq user needed).
const char kResolverCommon[] =
    "no-resolv\nno-hosts\nuser=root\npid-file=\nexcept-interface=lo\nlog-queries\n";

// Returns the full path from kToolFolders, or the bare name when none of them has the tool. A bare
// name leaves the lookup to QProcess's PATH search.
QString tool(const char *name)
{
    const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name), kToolFolders);
    return found.isEmpty() ? QString::fromLatin1(name) : found;
}

// "net:[4026531840]": which namespace a /proc/<pid>/ns link stands for.
QByteArray nsLink(const QString &path)
{
    char target[64];
    // readlink writes no terminating zero, so n bounds the copy. A failed read gives an empty
    // array, which makeNamespace treats as not ready yet.
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
    return n > 0 ? QByteArray(target, int(n)) : QByteArray();
}

} // namespace

NetworkLab::NetworkLab()
{
    // All three echoes answer GET /json with the peer address in "ip", which askEchoAt reads back.
    // They are only configured here; start() makes them listen.
    for (FakeHttpService *echo : {&m_echo, &m_echo6, &m_homeEcho6}) {
        echo->setHandler("GET", "/json", [](const FakeHttpRequest &request) {
            return FakeHttpReply::json({{"ip", QString::fromLatin1(request.remoteAddress)}});
        });
    }
}

NetworkLab::~NetworkLab()
{
    stop();
}

QString NetworkLab::openvpnProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/openvpn");
}

QString NetworkLab::unmetRequirements()
{
    QStringList unmet;
    // Every missing tool is listed, so one call reports everything that is lacking, and an empty
    // result means the lab can run.
    for (const char *name : {"unshare", "nsenter", "ip", "nft", "dnsmasq", "sysctl", "openssl"}) {
        if (QStandardPaths::findExecutable(tool(name)).isEmpty())
            unmet << QString::fromLatin1(name);
    }
    if (!QFileInfo(NetworkLab::openvpnProgram()).isExecutable())
        unmet << QStringLiteral("openvpn beside the executable (%1)").arg(NetworkLab::openvpnProgram());
    if (geteuid() != 0)
        unmet << QStringLiteral("root rights");
    // The lab mounts over /etc/resolv.conf: only inside a PID namespace of our
    // own (not the machine's first one) whose first process shares our mount
    // and network namespaces, as `unshare --net --pid --mount-proc` makes them.
    if (nsLink("/proc/self/ns/pid") == kMachinePidNamespace ||
        nsLink("/proc/1/ns/mnt") != nsLink("/proc/self/ns/mnt") ||
        nsLink("/proc/1/ns/net") != nsLink("/proc/self/ns/net"))
        unmet << QStringLiteral("private PID, mount and network namespaces of our own");
    // Any interface other than loopback, home0* or tun* means the network namespace is not the
    // lab's own. Only the first such interface is reported.
    for (const QNetworkInterface &nic : QNetworkInterface::allInterfaces()) {
        if (!(nic.flags() & QNetworkInterface::IsLoopBack) &&
            !nic.name().startsWith(QLatin1String("home0")) &&
            !nic.name().startsWith(QLatin1String("tun"))) {
            unmet << QStringLiteral("a private network namespace (found %1)").arg(nic.name());
            break;
        }
    }
    return unmet.join(QStringLiteral(", "));
}

QString NetworkLab::namespacePath(Side side) const
{
    // m_holders is indexed by Side, so this works only after makeNamespace(side) has succeeded;
    // at() throws otherwise.
    return QStringLiteral("/proc/%1/ns/net").arg(m_holders.at(size_t(side))->processId());
}

QStringList NetworkLab::commandOn(Side side) const
{
    // nsenter joins only the network namespace, so the program keeps the client's mount namespace
    // and still sees the files in the temporary directory.
    return {tool("nsenter"), QStringLiteral("--net=") + namespacePath(side), QStringLiteral("--")};
}

bool NetworkLab::runOn(Side side, const std::function<void()> &work) const
{
    // setns acts on the calling thread alone, so the thread's own namespace is opened first to
    // make the way back possible. Other threads stay on the client side throughout.
    const int own = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target =
        ::open(QFile::encodeName(namespacePath(side)).constData(), O_RDONLY | O_CLOEXEC);
    const bool entered = own >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (entered) {
        work();
        // Staying on the wrong side would send the caller's traffic elsewhere.
        if (::setns(own, CLONE_NEWNET) != 0)
            qFatal("cannot return to the client's network namespace");
    }
    // Each descriptor that opened is closed, whether or not entering worked.
    if (own >= 0)
        ::close(own);
    if (target >= 0)
        ::close(target);
    return entered;
}

bool NetworkLab::makeNamespace(Side side)
{
    // `sleep infinity` under `unshare --net` keeps the new namespace alive as long as the process
    // runs, and its PID is how every other call reaches it. Forwarded channels send its output to
    // the test's own.
    auto holder = std::make_unique<QProcess>();
    holder->setProcessChannelMode(QProcess::ForwardedChannels);
    holder->start(tool("unshare"), {"--net", "--", tool("sleep"), "infinity"});
    if (!holder->waitForStarted(10000)) {
        m_error = QStringLiteral("unshare did not start: ") + holder->errorString();
        return false;
    }
    // The holder has its namespace once its link differs from ours.
    const QByteArray own = nsLink(QStringLiteral("/proc/self/ns/net"));
    const QString path = QStringLiteral("/proc/%1/ns/net").arg(holder->processId());
    QDeadlineTimer deadline(10000);
    // Until unshare has switched and exec'd sleep, the process's link still names our namespace,
    // or reads empty while /proc is not ready. It is polled every 2 ms for up to 10 s, and the
    // wait gives up early if the holder exits.
    while (nsLink(path) == own || nsLink(path).isEmpty()) {
        if (deadline.hasExpired() || holder->state() != QProcess::Running) {
            m_error = QStringLiteral("no network namespace for side %1").arg(side);
            return false;
        }
        QThread::msleep(2);
    }
    // Holders must be made in Side order, Internet then Web, so that each one lands at its own
    // index.
    Q_ASSERT(m_holders.size() == size_t(side));
    m_holders.push_back(std::move(holder));
    return true;
}

bool NetworkLab::run(const QStringList &command)
{
    QProcess process;
    // Merging both output channels lets the failure message quote what the tool complained about.
    // A timeout, crash or nonzero exit all count as failure.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command.first(), command.mid(1));
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        m_error = QStringLiteral("%1 failed: %2 %3")
                      .arg(command.join(QLatin1Char(' ')), process.errorString(),
                           QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

bool NetworkLab::startResolver(const QString &name, const QByteArray &config)
{
    // The config is kResolverCommon followed by the caller's lines. For name "home" the files are
    // home.conf and home.log in the temporary directory.
    const QString configFile = m_dir.filePath(name + QStringLiteral(".conf"));
    QFile file(configFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(kResolverCommon + config) < 0) {
        m_error = QStringLiteral("cannot write ") + configFile;
        return false;
    }
    file.close();
    auto resolver = std::make_unique<QProcess>();
    resolver->setProcessChannelMode(QProcess::MergedChannels);
    resolver->setStandardOutputFile(m_dir.filePath(name + QStringLiteral(".log")));
    // dnsmasq runs on the internet side and logs to stdout (--log-facility=-), which QProcess
    // writes into the .log file that the loop below watches.
    resolver->start(tool("nsenter"), QStringList{QStringLiteral("--net=") + namespacePath(Internet),
                                                 "--", tool("dnsmasq"), "--keep-in-foreground",
                                                 "--log-facility=-", "--conf-file=" + configFile});
    QFile log(m_dir.filePath(name + QStringLiteral(".log")));
    QDeadlineTimer deadline(30000);
    // dnsmasq reports "started" once its sockets are bound.
    while (!(log.open(QIODevice::ReadOnly) && log.readAll().contains("started, version"))) {
        log.close();
        if (deadline.hasExpired() || resolver->waitForFinished(5)) {
            // Reopened so that the error message can quote what dnsmasq wrote before it stopped.
            log.open(QIODevice::ReadOnly);
            m_error = name + QStringLiteral(" resolver did not start: ") +
                      QString::fromLocal8Bit(log.readAll());
            return false;
        }
    }
    m_resolvers.push_back(std::move(resolver));
    return true;
}

bool NetworkLab::mountResolvConf()
{
    // The scratch file names the home gateway, where the home resolver listens. The bind mount
    // stays within the caller's mount namespace, which unmetRequirements requires to be a private
    // one.
    const QString scratch = m_dir.filePath(QStringLiteral("resolv.conf"));
    QFile file(scratch);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write("# home network\nnameserver " + homeGateway().toLatin1() + "\n") < 0) {
        m_error = QStringLiteral("cannot write ") + scratch;
        return false;
    }
    file.close();
    if (::mount(QFile::encodeName(scratch).constData(), kResolvConf, nullptr, MS_BIND, nullptr) !=
        0) {
        m_error = QStringLiteral("cannot bind-mount a scratch %1").arg(QLatin1String(kResolvConf));
        return false;
    }
    // Recorded so that stop() unmounts only a mount this lab made.
    m_resolvConfMounted = true;
    return true;
}

bool NetworkLab::runSteps(const NetworkLabStep *first, const NetworkLabStep *last)
{
    for (const NetworkLabStep *step = first; step != last; ++step) {
        QString text = QString::fromLatin1(step->command);
        // Holder PIDs fill the placeholders; for example, "netns {internet}" becomes "netns 1234",
        // and ip accepts a PID there. Commands are then split on single spaces, so a step cannot
        // carry quoted arguments.
        text.replace(QLatin1String("{internet}"), QString::number(m_holders.at(Internet)->processId()));
        text.replace(QLatin1String("{web}"), QString::number(m_holders.at(Web)->processId()));
        QStringList command = text.split(QLatin1Char(' '));
        // Only the program word is resolved to a full path; the arguments are passed as written.
        command[0] = tool(command.first().toLatin1().constData());
        // Side steps get the nsenter prefix. The first failing step ends the run with its message
        // in m_error, and earlier steps are not undone.
        if (!run(step->where == Client ? command : commandOn(Side(step->where)) + command))
            return false;
    }
    return true;
}

bool NetworkLab::awaitHomeLinkLocal()
{
    // The kernel adds home0's link-local address (and its local route) once
    // both ends are up; a test's before/after picture must already hold it.
    QDeadlineTimer linkLocal(10000);
    // Polls every 5 ms, because the kernel adds the address asynchronously after the link comes
    // up.
    while (!homeLinkLocalReady()) {
        if (linkLocal.hasExpired()) {
            m_error = QStringLiteral("home0 has no IPv6 link-local address");
            return false;
        }
        QThread::msleep(5);
    }
    return true;
}

bool NetworkLab::setHomeLink(bool up)
{
    // Coming up waits for the link-local address, as start() does, so a clientState() taken
    // afterwards is settled. Going down returns without waiting.
    return up ? runSteps(std::begin(kHomeUp), std::end(kHomeUp)) && awaitHomeLinkLocal()
              : runSteps(std::begin(kHomeDown), std::end(kHomeDown));
}

bool NetworkLab::moveHome(bool away)
{
    return away ? runSteps(std::begin(kHomeMoved), std::end(kHomeMoved))
                : runSteps(std::begin(kHomeBack), std::end(kHomeBack));
}

bool NetworkLab::start()
{
    // A lab that is already running is reused as it is.
    if (isRunning())
        return true;
    m_error = unmetRequirements();
    // An empty m_error here means every requirement is met. An unusable temporary directory also
    // stops the build, since config, rules and scratch files all go there.
    if (!m_error.isEmpty() || !m_dir.isValid()) {
        m_error = QStringLiteral("cannot build the lab here: ") + m_error;
        return false;
    }
    // && stops at the first failure. Both holders must exist before any step names their PIDs, and
    // the resolv.conf mount comes before the topology.
    bool ok = makeNamespace(Internet) && makeNamespace(Web) && mountResolvConf() &&
              runSteps(std::begin(kTopology), std::end(kTopology)) && awaitHomeLinkLocal();
    if (ok) {
        const QString rules = m_dir.filePath(QStringLiteral("lab.nft"));
        QFile file(rules);
        // The rules are written to lab.nft and loaded by nft inside the internet side, where home1
        // and wan0 live.
        ok = file.open(QIODevice::WriteOnly) && file.write(kFirewall) > 0;
        file.close();
        ok = ok && run(commandOn(Internet) + QStringList{tool("nft"), "-f", rules});
    }
    // The home resolver binds only the home gateway address. The VPN resolver uses bind-dynamic on
    // tun*, so tunnels created later are served too. Both answer only testName(), each with its
    // own address.
    ok = ok &&
         startResolver(QStringLiteral("home"), "listen-address=" + homeGateway().toLatin1() +
                                                   "\nbind-interfaces\naddress=/" +
                                                   testName().toLatin1() + '/' +
                                                   homeAnswer().toLatin1() + '\n')
         // Every VPN server's tunnel device, as they come and go.
         && startResolver(QStringLiteral("vpn"), "interface=tun*\nbind-dynamic\naddress=/" +
                                                     testName().toLatin1() + '/' +
                                                     vpnAnswer().toLatin1() + '\n');
    // Each echo listens on port 80 of its URL's host, inside the side that owns that address: the
    // web side for both echoes on wan1, and the internet side for the home-link echo.
    const struct
    {
        Side side;
        FakeHttpService *service;
        QString url;
    } echoes[] = {{Web, &m_echo, echoUrl()}, {Web, &m_echo6, echo6Url()}, {Internet, &m_homeEcho6, homeEcho6Url()}};
    for (const auto &echo : echoes) {
        if (!ok)
            break;
        const QByteArray address = QUrl(echo.url).host().toLatin1();
        bool listening = false;
        // The listening socket is created while the thread is in the side's namespace, and it
        // stays there afterwards. Both the switch and the listen must succeed.
        ok = runOn(echo.side, [&] { listening = echo.service->start(80, address); }) && listening;
        if (!ok)
            m_error = QStringLiteral("the address echo cannot listen on ") + echo.url;
    }
    // A failure tears down whatever was built, so isRunning() is false again afterwards.
    if (!ok)
        stop();
    return ok;
}

void NetworkLab::stop()
{
    // Echo sockets and then resolvers are stopped before the holders, since each of them also
    // keeps the internet namespace alive.
    for (FakeHttpService *echo : {&m_echo, &m_echo6, &m_homeEcho6})
        echo->stop();
    for (auto *list : {&m_resolvers, &m_holders}) {
        for (auto &process : *list) {
            process->kill();
            process->waitForFinished(10000);
        }
        // Clearing the holder list makes isRunning() false.
        list->clear();
    }
    // MNT_DETACH detaches the mount even while the file is open. If unmounting fails, the flag
    // stays set, so a later stop() tries again.
    if (m_resolvConfMounted && ::umount2(kResolvConf, MNT_DETACH) == 0)
        m_resolvConfMounted = false;
    // The home link goes with the internet side's namespace, which the kernel
    // tears down a little later: the next lab needs the name free.
    QDeadlineTimer deadline(10000);
    // if_nametoindex gives 0 once no interface named home0 exists. After 10 s the wait ends
    // without any report.
    while (::if_nametoindex("home0") != 0 && !deadline.hasExpired())
        QThread::msleep(5);
}

bool NetworkLab::homeLinkLocalReady()
{
    QProcess ip;
    // The kernel adds a "local fe80::…" entry on home0 in the local table together with the
    // link-local address.
    ip.start(tool("ip"), {"-6", "route", "show", "table", "local", "dev", "home0"});
    ip.waitForFinished(10000);
    return ip.readAllStandardOutput().contains("local fe80::");
}

QString NetworkLab::resolve(const QString &name)
{
    addrinfo hints{};
    // IPv4 and one socket type, so each address is listed once and only the first is returned. The
    // lookup follows /etc/resolv.conf; with the lab's file it asks the home resolver, so
    // testName() gives homeAnswer().
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(name.toLatin1().constData(), nullptr, &hints, &found) != 0 || !found)
        return QString();
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr, text,
                sizeof text);
    ::freeaddrinfo(found);
    return QString::fromLatin1(text);
}

QByteArray NetworkLab::routes(int family)
{
    QProcess ip;
    // Any family other than 6 gives IPv4. "table all" includes the local table, so address changes
    // show up as well as routes.
    ip.start(tool("ip"), {family == 6 ? "-6" : "-4", "route", "show", "table", "all"});
    ip.waitForFinished(10000);
    return ip.readAllStandardOutput();
}

QStringList NetworkLab::clientState()
{
    // Joins the IPv4 routes, IPv6 routes and resolver file into one list of lines.
    return QString::fromLatin1(routes() + routes(6) + resolvConf()).split(QLatin1Char('\n'));
}

qint64 NetworkLab::ipv6EchoRefusedAfterMs()
{
    QElapsedTimer timer;
    timer.start();
    QTcpSocket socket;
    socket.connectToHost(echo6Address(), 80);
    const bool connected = socket.waitForConnected(5000);
    const qint64 elapsed = timer.elapsed();
    // Only a failure with NetworkError returns the time taken. A connection, a 5 s timeout or any
    // other error returns -1.
    return !connected && socket.error() == QAbstractSocket::NetworkError ? elapsed : -1;
}

qint64 NetworkLab::ipv6PacketsBeyondHome() const
{
    return homeRouterCounter(QStringLiteral("ip6 lab6 beyond_home"));
}

qint64 NetworkLab::packetsOutsideTunnel() const
{
    return homeRouterCounter(QStringLiteral("inet lableak outside_tunnel"));
}

qint64 NetworkLab::homeRouterCounter(const QString &familyTableName) const
{
    QProcess nft;
    const QStringList command =
        commandOn(Internet) + QStringList{tool("nft"), "list", "counter"} + familyTableName.split(QLatin1Char(' '));
    nft.start(command.first(), command.mid(1));
    nft.waitForFinished(10000);
    // "counter beyond_home { packets 3 bytes 240 }"
    const QList<QByteArray> words = nft.readAllStandardOutput().simplified().split(' ');
    const int at = words.indexOf("packets");
    return at >= 0 && at + 1 < words.size() ? words.at(at + 1).toLongLong() : -1;
}

QString NetworkLab::changesSince(const QStringList &before)
{
    const QStringList now = clientState();
    QStringList changes;
    // Lines are compared by membership, not position, so a line that only moved is no change.
    // Added lines come first, then removed ones, and identical states give "".
    for (const QString &line : now) {
        if (!before.contains(line))
            changes << QStringLiteral("+ ") + line;
    }
    for (const QString &line : before) {
        if (!now.contains(line))
            changes << QStringLiteral("- ") + line;
    }
    return changes.join(QLatin1Char('\n'));
}

QByteArray NetworkLab::resolvConf()
{
    QFile file(QString::fromLatin1(kResolvConf));
    // While the lab runs, this reads the scratch copy through the bind mount. An unreadable file
    // gives an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool NetworkLab::writeResolvConf(const QByteArray &content)
{
    QFile file(QString::fromLatin1(kResolvConf));
    // Truncates first, and returns true only when every byte was written.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QString NetworkLab::askEcho(int timeoutMs)
{
    return askEchoAt(echoUrl(), timeoutMs);
}

QString NetworkLab::askEchoAt(const QString &url, int timeoutMs)
{
    // A manager of its own each time: no connection made before a route
    // change may carry the question.
    QNetworkAccessManager manager;
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(url + QStringLiteral("/json"))));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    // The loop ends when the reply finishes or when the timeout fires. A reply that finished
    // already skips it.
    if (!reply->isFinished())
        loop.exec();
    const QString address =
        reply->isFinished() && reply->error() == QNetworkReply::NoError
            ? QJsonDocument::fromJson(reply->readAll()).object().value("ip").toString()
            : QString();
    // A reply still running at the timeout is aborted, and the result is then "".
    reply->abort();
    reply->deleteLater();
    return address;
}

QList<qint64> NetworkLab::clientOpenVpnProcesses()
{
    QHash<qint64, qint64> parents; // of each process with OpenVPN's command line
    for (const QString &pid :
         QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!cmdline.open(QIODevice::ReadOnly) || !cmdline.readAll().contains("--management-client") ||
            !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray fields = stat.readAll();
        // In /proc/<pid>/stat the parent PID is the second field after the ")" that closes the
        // command name. That ")" is searched from the end because the name itself may contain ")"
        // or spaces.
        parents.insert(pid.toLongLong(), fields.mid(fields.lastIndexOf(')') + 2).split(' ').value(1).toLongLong());
    }
    // OpenVPN forks to run its scripts: until the exec, the fork has its
    // command line, but it is no second OpenVPN.
    QList<qint64> found;
    // A process whose parent is also on the list is such a fork and is dropped; for example,
    // OpenVPN 100 with its fork 101 yields only 100.
    for (auto process = parents.cbegin(); process != parents.cend(); ++process) {
        if (!parents.contains(process.value()))
            found << process.key();
    }
    return found;
}
