#pragma once

#include "changejournal.h"
#include "ipv6leakguard.h"
#include "kernelroutes.h"
#include "openvpnevent.h"
#include "routeclaims.h"
#include "systemdns.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace netconfig {

// The network side of one OpenVPN run. It acts only on what OpenVPN parsed
// (the reports of our OpenVPN plugin) and on what it sees in the kernel, never
// on OpenVPN's log: at up it notes the routes there are, at route-up it
// takes the new ones on the tunnel's device or to its server as its own;
// OpenVPN goes on once they are noted. Then it applies the DNS and keeps IPv6
// from going around an IPv4-only tunnel (Ipv6LeakGuard), and says ready.
// When the process has ended (also killed, with no clean-up of its own) it
// puts the DNS back and removes those of its routes that are still there
// exactly as added. Nothing here blocks: the system's DNS steps run one
// after another, the routes are read from the kernel at once, and the
// signals tell when a step is done.
//
//   netconfig::TunnelNetwork network;
//   ... per plugin report:       network.handleEvent(environment, answer);
//   ... when openvpn has ended:  network.processEnded();   -> restored()
class TunnelNetwork : public QObject
{
    Q_OBJECT

public:
    explicit TunnelNetwork(std::unique_ptr<SystemDns> dns = std::make_unique<SystemDns>(),
                           QObject *parent = nullptr);
    // Still running steps are dropped; a resolver file still ours is put back.
    ~TunnelNetwork() override;

    // One report (see OpenVpnEvent); `answer` lets OpenVPN go on, called
    // once the routes are noted. A completed tunnel is followed by ready().
    void handleEvent(const QByteArray &environment, std::function<void()> answer);
    // The tunnel is being taken down: its DNS goes now, not once OpenVPN has
    // said goodbye to the server.
    void releaseDns();
    // restored() follows once DNS and leftover routes are dealt with.
    void processEnded();

    // The `ip` program (default: found in the system folders).
    void setIpProgram(const QString &program) { m_ip = program; }

    // Where the routes come from and where IPv6's block goes (default: the
    // kernel); tests pass their own.
    using RouteReader = std::function<std::optional<KernelRoutes>()>;
    void setRouteReader(RouteReader reader) { m_readRoutes = std::move(reader); }
    void setBlockRouteChange(Ipv6LeakGuard::RouteChange change) { m_blockChange = std::move(change); }
    // How a default route the tunnel removed is put back (default: in the kernel).
    void setRouteChange(std::function<bool(bool add, const KernelRoute &)> change) { m_routeChange = std::move(change); }
    // Every change is recorded there before it is made (see ChangeJournal).
    void setJournal(std::shared_ptr<ChangeJournal> journal);

    // What a tunnel asks to route (see RouteClaims), and the first route it
    // asked for through its device that the kernel does not show there
    // ("" when none is missing): OpenVPN logs a failed add and goes on.
    static IpPrefixes claimedBy(const OpenVpnEvent &event);
    static QString missingRoute(const OpenVpnEvent &event, const KernelRoutes &routes);

signals:
    void ready();
    // The tunnel may not go on: its routes overlap another tunnel's (at --up,
    // before OpenVPN adds any; the report is left unanswered, which stops
    // OpenVPN), or one of them could not be added (at --route-up).
    void refused(const QString &reason);
    void restored();

private:
    using Step = std::function<void(std::function<void()> next)>;
    void queue(Step step);
    void runNext();
    // The routes the kernel has now, and those of them the tunnel added.
    std::optional<KernelRoutes> noteAddedRoutes(const OpenVpnEvent &event);
    void tunnelUp(const OpenVpnEvent &event, const std::optional<KernelRoutes> &routes, std::function<void()> next);
    void refuse(const QString &reason);
    void removeLeftoverRoutes(std::function<void()> next);
    void removeRoutes(KernelRoutes routes, std::function<void()> next);
    QString ip() const;

    void putBackRemovedRoutes();

    // Before the guard: its end still changes routes through these.
    std::shared_ptr<ChangeJournal> m_journal;
    Ipv6LeakGuard::RouteChange m_blockChange = changeUnreachableRoute;
    std::function<bool(bool add, const KernelRoute &)> m_routeChange = changeRoute;
    std::unique_ptr<SystemDns> m_dns;
    Ipv6LeakGuard m_ipv6Guard;
    QString m_ip;
    RouteReader m_readRoutes = [] { return readKernelRoutes(); };
    std::optional<KernelRoutes> m_before; // the kernel's routes at the latest --up
    KernelRoutes m_added;                 // what this tunnel added, as the kernel showed it
    KernelRoutes m_removed;               // default routes that went when it came up
    bool m_cameUp = false;
    bool m_ended = false;
    bool m_refused = false;
    std::deque<Step> m_steps;
    bool m_busy = false;
};

} // namespace netconfig
