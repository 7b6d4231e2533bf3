#pragma once

// A small internet for tests and the demo, in network namespaces that it makes
// itself beside the caller's own private one (add_unit_test NAMESPACE, or the
// demo's unshare). The caller's namespace is the client's home:
//
//   client (this process)       internet                          web
//   home0 198.51.100.2 ──veth── home1 198.51.100.1
//         2001:db8:1::2               2001:db8:1::1 (home-link echo)
//                               wan0  203.0.113.1   ──veth──      wan1 203.0.113.10 (address echo)
//                                     2001:db8:2::1                    2001:db8:2::10 (IPv6 echo)
//                               VPN servers (tun, 10.8.N.0/24),        203.0.113.20 (services)
//                               NAT of tunnel traffic to 203.0.113.1
//                               home resolver on 198.51.100.1
//                               VPN resolver on every tun device
//
// The web side sees the client's home address unless the client's traffic
// went through a VPN server, then the exit address. The two resolvers answer
// testName() differently. /etc/resolv.conf is a scratch file bind-mounted in
// the caller's private mount namespace, naming the home resolver.
//
// Namespaces are held by processes of the lab, not named under /run: they go
// when the lab stops or the caller's PID namespace ends.

#include "fakehttpservice.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

struct NetworkLabStep;

class NetworkLab
{
public:
    enum Side { Internet, Web };

    NetworkLab();
    ~NetworkLab(); // stop()

    NetworkLab(const NetworkLab &) = delete;
    NetworkLab &operator=(const NetworkLab &) = delete;

    // What keeps a lab from running here ("" when nothing): root, the tools
    // (scripts/setup.sh installs them), `openvpn` beside the executable, and
    // private network, PID and mount namespaces of the caller's own.
    static QString unmetRequirements();
    // The OpenVPN beside the test executable, which servers and clients run.
    static QString openvpnProgram();

    // Builds the namespaces, links, routes, NAT, resolvers and the echo.
    bool start();
    void stop();
    bool isRunning() const { return !m_holders.empty(); }
    QString errorString() const { return m_error; }

    // The home link goes down (taking its routes and IPv6 address along), or
    // comes back with its addresses and default routes.
    bool setHomeLink(bool up);
    // The home link moves to another network (192.0.2.2/24, gateway
    // 192.0.2.1: another address and gateway), or back home.
    bool moveHome(bool away);

    // The command prefix that runs a program on `side` (nsenter ...).
    QStringList commandOn(Side side) const;
    // Runs `work` with the calling thread on `side`: sockets it opens there
    // stay there. False (and `work` not run) when the side cannot be entered.
    bool runOn(Side side, const std::function<void()> &work) const;

    static QString homeAddress() { return QStringLiteral("198.51.100.2"); }
    static QString homeGateway() { return QStringLiteral("198.51.100.1"); }
    static QString vpnServerAddress() { return QStringLiteral("203.0.113.1"); }
    static QString exitAddress() { return vpnServerAddress(); }
    static QString servicesAddress() { return QStringLiteral("203.0.113.20"); }
    // The address echo: GET /json answers {"ip": "<the request's source address>"}.
    static QString echoUrl() { return QStringLiteral("http://203.0.113.10"); }
    FakeHttpService &echo() { return m_echo; }
    // The address the echo saw this side's request come from ("" on failure).
    static QString askEcho(int timeoutMs = 10000);
    // The same of any echo of the lab.
    static QString askEchoAt(const QString &url, int timeoutMs = 10000);

    // IPv6: the home link 2001:db8:1::/64 (the router answers as an echo
    // too), the internet side 2001:db8:2::/64 with the IPv6 echo, tunnels
    // 2001:db8:8:N::/64 leaving with the exit address 2001:db8:2::1.
    static QString homeAddress6() { return QStringLiteral("2001:db8:1::2"); }
    static QString exitAddress6() { return QStringLiteral("2001:db8:2::1"); }
    static QString echo6Address() { return QStringLiteral("2001:db8:2::10"); }
    static QString echo6Url() { return QStringLiteral("http://[2001:db8:2::10]"); }
    static QString homeEcho6Url() { return QStringLiteral("http://[2001:db8:1::1]"); }
    // How long a TCP connect to the IPv6 echo takes to fail with "network
    // unreachable" (-1 when it connects, fails otherwise or hangs for 5 s).
    static qint64 ipv6EchoRefusedAfterMs();
    // IPv6 packets the home router has received for anywhere beyond the home
    // link since the lab started (-1 when unreadable).
    qint64 ipv6PacketsBeyondHome() const;
    // Packets of either family the home router has received from the home
    // link outside any tunnel: all but those to a VPN server's port and
    // those for the home link itself (DNS counts even there); -1 when unreadable.
    qint64 packetsOutsideTunnel() const;

    // One name, two answers: which resolver the system used.
    static QString testName() { return QStringLiteral("probe.lab.test"); }
    static QString homeAnswer() { return QStringLiteral("198.51.100.53"); }
    static QString vpnAnswer() { return QStringLiteral("203.0.113.53"); }

    // The first IPv4 address the system's resolver gives for `name` ("" if none).
    static QString resolve(const QString &name);
    // This side's routing table (IPv4 or 6) and resolver file, and all of
    // them together for before/after checks.
    static QByteArray routes(int family = 4);
    static QByteArray resolvConf();
    // Rewrites the lab's resolver file (the scratch copy mounted over it).
    static bool writeResolvConf(const QByteArray &content);
    static QStringList clientState();
    // What differs from an earlier clientState(): "+ line" added, "- line" gone.
    static QString changesSince(const QStringList &before);
    // OpenVPN processes on this side started with a management client (the
    // engine's; the lab's servers run without).
    static QList<qint64> clientOpenVpnProcesses();

private:
    bool makeNamespace(Side side);
    // "family table name" of an nft counter in the home router's namespace.
    qint64 homeRouterCounter(const QString &familyTableName) const;
    bool run(const QStringList &command);
    bool runSteps(const NetworkLabStep *first, const NetworkLabStep *last);
    bool awaitHomeLinkLocal();
    bool startResolver(const QString &name, const QByteArray &config);
    bool mountResolvConf();
    static bool homeLinkLocalReady();
    QString namespacePath(Side side) const;

    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<QProcess>> m_holders; // one per side, in Side order
    std::vector<std::unique_ptr<QProcess>> m_resolvers;
    FakeHttpService m_echo;
    FakeHttpService m_echo6;
    FakeHttpService m_homeEcho6;
    bool m_resolvConfMounted = false;
    QString m_error;
};

// In a QtTest function: skips it where the lab cannot run, fails it with CI=true.
#define REQUIRE_NETWORK_LAB()                                                                      \
    do {                                                                                           \
        const QString unmet_ = NetworkLab::unmetRequirements();                                    \
        if (!unmet_.isEmpty()) {                                                                   \
            if (qEnvironmentVariable("CI") == QLatin1String("true"))                               \
                QFAIL(qPrintable(QStringLiteral("missing: ") + unmet_));                           \
            QSKIP(qPrintable(QStringLiteral("missing: ") + unmet_));                               \
        }                                                                                          \
    } while (false)
