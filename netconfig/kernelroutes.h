#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace netconfig {

// A route of the main table, named as `ip route show` names it.
// Equal only when all that tells one route from another is equal.
struct KernelRoute
{
    int family = 4;      // 4 or 6
    QString destination; // "default", "203.0.113.1", "0.0.0.0/1"
    QString gateway;     // "" when none
    QString device;
    int metric = 0;
    QString protocol; // "boot", "kernel", "static", ...

    bool operator==(const KernelRoute &other) const
    {
        return family == other.family && destination == other.destination && gateway == other.gateway &&
               device == other.device && metric == other.metric && protocol == other.protocol;
    }
    // "203.0.113.0/24 via 198.51.100.1" ("0.0.0.0/0 via ..." for default,
    // "/32" for a host), as OpenVpnEvent names the routes OpenVPN was given.
    QString destinationVia() const;
    // `ip` arguments that delete exactly this route and no other.
    QStringList deleteArguments() const;
};
using KernelRoutes = QList<KernelRoute>;

// The main table of both families, read from the kernel over netlink (no
// process to start, answered at once); nothing when it cannot be read.
// Unreachable, blackhole and multipath routes are left out: they are nobody's
// tunnel route.
std::optional<KernelRoutes> readKernelRoutes();

// Adds (or deletes) exactly this unicast route of the main table over
// netlink; true when the kernel did it (false too when its device is gone).
bool changeRoute(bool add, const KernelRoute &route);

// Adds (or deletes) the IPv6 route `unreachable <destination> metric <metric>`
// of the main table over netlink; true when the kernel did it.
bool changeUnreachableRoute(bool add, const QString &destination, int metric);

} // namespace netconfig
