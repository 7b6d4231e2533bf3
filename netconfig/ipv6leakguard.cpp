#include "ipv6leakguard.h"

#include "ipprefix.h"

#include <QDebug>

#include <atomic>

namespace netconfig {

namespace {

const char *const kHalves[] = {"::/1", "8000::/1"};

// A family's default goes through the tunnel only when the tunnel's routes
// together take every address of it: a default, def1's 0.0.0.0/1 and
// 128.0.0.0/1, or any set of routes that leaves nothing out. A short prefix
// alone (a pushed ::/4) leaves the rest on the home link.
bool defaultThrough(const KernelRoutes &routes, int family, const QString &device)
{
    IpPrefixes through;
    for (const KernelRoute &route : routes) {
        if (route.family != family || route.device != device)
            continue;
        if (const std::optional<IpPrefix> prefix = IpPrefix::parse(family, route.destination))
            through << *prefix;
    }
    return covers(through, IpPrefix::whole(family));
}

// Each guard its own metric: two tunnels at once each add and remove their own pair.
int nextMetric()
{
    static std::atomic<int> used{0};
    return 3000 + (used++ % 1000);
}

} // namespace

Ipv6LeakGuard::Ipv6LeakGuard()
    : m_metric(nextMetric())
{
}

Ipv6LeakGuard::~Ipv6LeakGuard()
{
    removeBlock();
}

bool Ipv6LeakGuard::needsBlock(const KernelRoutes &routes, const QString &device)
{
    return !device.isEmpty() && defaultThrough(routes, 4, device) && !defaultThrough(routes, 6, device);
}

void Ipv6LeakGuard::tunnelReady(const QString &device, const std::optional<KernelRoutes> &routes)
{
    if (isBlocking() || device.isEmpty())
        return;
    if (!routes) {
        qCritical().noquote() << "IPv6 Guard Error: routes unreadable";
        return;
    }
    if (!needsBlock(*routes, device))
        return;
    for (const char *half : kHalves) {
        const QString destination = QString::fromLatin1(half);
        if (m_change(true, destination, m_metric))
            m_added << destination;
        else
            qCritical().noquote() << "IPv6 Guard Error: cannot add the route" << destination;
    }
    if (isBlocking())
        qInfo().noquote() << "IPv6 Blocked Outside The Tunnel";
}

void Ipv6LeakGuard::tunnelEnded()
{
    if (!isBlocking())
        return;
    removeBlock();
    qInfo().noquote() << "IPv6 Block Removed";
}

void Ipv6LeakGuard::removeBlock()
{
    for (const QString &half : qAsConst(m_added))
        m_change(false, half, m_metric);
    m_added.clear();
}

} // namespace netconfig
