#include "ipv6leakguard.h"

#include "runtool.h"

#include <QDebug>
#include <QProcess>

#include <atomic>
#include <memory>

namespace netconfig {

namespace {

const char *const kHalves[] = {"::/1", "8000::/1"};

// A route of this prefix length or shorter through the tunnel counts as its
// default: def1's 0.0.0.0/1 halves, OpenVPN's ::/3 and 2000::/4 for
// redirect-gateway ipv6, or a plain default.
constexpr int kDefaultIpv4Prefix = 1;
constexpr int kDefaultIpv6Prefix = 4;

bool defaultThrough(const KernelRoutes &routes, int family, const QString &device, int longestPrefix)
{
    for (const KernelRoute &route : routes) {
        if (route.family != family || route.device != device)
            continue;
        if (route.destination == QLatin1String("default"))
            return true;
        bool ok = false;
        const int prefix = route.destination.section(QLatin1Char('/'), 1).toInt(&ok);
        if (ok && prefix <= longestPrefix)
            return true;
    }
    return false;
}

// Each guard its own metric: two tunnels at once each add and remove their own pair.
int nextMetric()
{
    static std::atomic<int> used{0};
    return 3000 + (used++ % 1000);
}

} // namespace

Ipv6LeakGuard::Ipv6LeakGuard(QObject *parent)
    : QObject(parent)
    , m_metric(nextMetric())
{
}

Ipv6LeakGuard::~Ipv6LeakGuard()
{
    const QString ip = m_ip.isEmpty() ? ipProgram() : m_ip;
    for (const QString &half : qAsConst(m_added))
        QProcess::startDetached(ip, blockArguments("del", half));
}

bool Ipv6LeakGuard::needsBlock(const KernelRoutes &routes, const QString &device)
{
    return !device.isEmpty() && defaultThrough(routes, 4, device, kDefaultIpv4Prefix) &&
           !defaultThrough(routes, 6, device, kDefaultIpv6Prefix);
}

QStringList Ipv6LeakGuard::blockArguments(const char *verb, const QString &destination) const
{
    return {QStringLiteral("-6"), QStringLiteral("route"), QString::fromLatin1(verb),
            QStringLiteral("unreachable"), destination, QStringLiteral("metric"),
            QString::number(m_metric)};
}

void Ipv6LeakGuard::tunnelReady(const QString &device, const std::optional<KernelRoutes> &routes,
                                std::function<void()> done)
{
    if (isBlocking() || device.isEmpty()) {
        done();
        return;
    }
    if (!routes) {
        qCritical().noquote() << "IPv6 Guard Error: routes unreadable";
        done();
        return;
    }
    if (!needsBlock(*routes, device)) {
        done();
        return;
    }
    const QString ip = m_ip.isEmpty() ? ipProgram() : m_ip;
    auto left = std::make_shared<int>(2);
    for (const char *half : kHalves) {
        const QString destination = QString::fromLatin1(half);
        // Counted as ours while the tool runs: a guard destroyed
        // meanwhile still takes it out.
        m_added << destination;
        runTool(this, ip, blockArguments("add", destination),
                [this, destination, left, done](bool ok, const QString &) {
            if (!ok) {
                m_added.removeOne(destination);
                qCritical().noquote() << "IPv6 Guard Error: cannot add the route" << destination;
            }
            if (--*left == 0) {
                if (isBlocking())
                    qInfo().noquote() << "IPv6 Blocked Outside The Tunnel";
                done();
            }
        });
    }
}

void Ipv6LeakGuard::tunnelEnded(std::function<void()> done)
{
    if (m_added.isEmpty()) {
        done();
        return;
    }
    const QStringList added = m_added;
    m_added.clear();
    const QString ip = m_ip.isEmpty() ? ipProgram() : m_ip;
    auto left = std::make_shared<int>(added.size());
    for (const QString &half : added) {
        runTool(this, ip, blockArguments("del", half), [left, done](bool, const QString &) {
            if (--*left == 0) {
                qInfo().noquote() << "IPv6 Block Removed";
                done();
            }
        });
    }
}

} // namespace netconfig
