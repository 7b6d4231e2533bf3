#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QObject;

namespace netconfig {

// A route of the main table as the kernel shows it (`ip -j route show`).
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

// The routes of `family` in `ip -j route show table main` output; nothing
// when it is not such output.
std::optional<KernelRoutes> readKernelRoutes(int family, const QByteArray &json);

// Reads the main table of both families without blocking; `done` gets
// nothing when `ip` failed.
using RoutesDone = std::function<void(std::optional<KernelRoutes>)>;
void showKernelRoutes(QObject *context, const QString &ip, RoutesDone done);

} // namespace netconfig
