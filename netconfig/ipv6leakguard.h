#pragma once

#include <QObject>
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
class Ipv6LeakGuard : public QObject
{
    Q_OBJECT

public:
    explicit Ipv6LeakGuard(QObject *parent = nullptr);
    // Routes still in place are removed without waiting for the tool.
    ~Ipv6LeakGuard() override;

    // The tunnel through `device` is up, the main table as `routes` (none:
    // unreadable): blocks IPv6 if needed, then `done`.
    void tunnelReady(const QString &device, const std::optional<KernelRoutes> &routes, std::function<void()> done);
    // The tunnel has ended: removes the blocking routes, then `done`.
    void tunnelEnded(std::function<void()> done);
    bool isBlocking() const { return !m_added.isEmpty(); }

    void setIpProgram(const QString &program) { m_ip = program; }

    // The decision on the main table of both families: IPv4's default goes
    // through `device`, IPv6's does not.
    static bool needsBlock(const KernelRoutes &routes, const QString &device);

private:
    QStringList blockArguments(const char *verb, const QString &destination) const;

    QString m_ip;
    int m_metric;
    QStringList m_added; // the halves this guard put in, or is putting in
};

} // namespace netconfig
