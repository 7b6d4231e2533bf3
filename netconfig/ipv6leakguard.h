#pragma once

#include <QString>
#include <QStringList>

#include "kernelroutes.h"

#include <functional>
#include <optional>

namespace netconfig {

// IPv6 beside an IPv4-only tunnel. When the tunnel carries IPv4 by default
// (redirect-gateway) but no IPv6 default, IPv6 would still leave through the
// home router with the home address. While such a tunnel is up this adds
// `unreachable ::/1` and `unreachable 8000::/1`: everything beyond the home
// link fails at once (applications fall back to IPv4), while the on-link home
// prefixes and the tunnel's own IPv6 routes, all more specific, keep working.
// Exactly those two routes (with a metric of this guard's own) go again when
// the tunnel ends. It decides on the kernel's routing table; the caller
// names the tunnel device.
class Ipv6LeakGuard
{
public:
    Ipv6LeakGuard();
    // Routes still in place are removed.
    ~Ipv6LeakGuard();
    Ipv6LeakGuard(const Ipv6LeakGuard &) = delete;
    Ipv6LeakGuard &operator=(const Ipv6LeakGuard &) = delete;

    // The tunnel through `device` is up, the main table as `routes` (none:
    // unreadable): blocks IPv6 if needed.
    void tunnelReady(const QString &device, const std::optional<KernelRoutes> &routes);
    // The tunnel has ended: removes the blocking routes.
    void tunnelEnded();
    bool isBlocking() const { return !m_added.isEmpty(); }

    // How a blocking route is added or deleted (default: in the kernel);
    // tests that must not touch the machine's routes pass their own.
    using RouteChange = std::function<bool(bool add, const QString &destination, int metric)>;
    void setRouteChange(RouteChange change) { m_change = std::move(change); }

    // The decision on the main table of both families: IPv4's default goes
    // through `device`, IPv6's does not (the routes through `device` do not
    // cover all of IPv6; OpenVPN's own redirect-gateway ipv6 routes, ::/3,
    // 2000::/4, 3000::/4 and fc00::/7, leave 4000::/2 and more out, so the
    // block goes beside them; being shorter, it takes nothing from them).
    static bool needsBlock(const KernelRoutes &routes, const QString &device);

private:
    void removeBlock();

    RouteChange m_change = changeUnreachableRoute;
    int m_metric;
    QStringList m_added; // the halves this guard put in
};

} // namespace netconfig
