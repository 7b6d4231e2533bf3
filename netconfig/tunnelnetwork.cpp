#include "tunnelnetwork.h"

#include "firewallblock.h"
#include "runtool.h"

#include <QDebug>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace netconfig {

namespace {
constexpr int kTableCheckDelayMs = 100;
}

TunnelNetwork::TunnelNetwork(std::unique_ptr<SystemDns> dns, QObject *parent)
    : QObject(parent)
    , m_dns(std::move(dns))
{
    m_ipv6Guard.setRouteChange([this](bool add, const QString &destination, int metric) {
        if (add && m_journal)
            m_journal->blockRoute(true, destination, metric);
        const bool changed = m_blockChange(add, destination, metric);
        if (m_journal && (!add || !changed))
            m_journal->blockRoute(false, destination, metric);
        return changed;
    });
}

void TunnelNetwork::setJournal(std::shared_ptr<ChangeJournal> journal)
{
    m_journal = std::move(journal);
    m_dns->setJournal([journal = std::weak_ptr<ChangeJournal>(m_journal)](
                          const QString &path, const QByteArray &before, const QByteArray &written) {
        const std::shared_ptr<ChangeJournal> record = journal.lock();
        if (!record)
            return;
        if (written.isEmpty())
            record->resolverFileRestored();
        else
            record->resolverFile(path, before, written);
    });
}

TunnelNetwork::~TunnelNetwork()
{
    // Only what can be done at once is left: the resolver file.
    m_steps.clear();
    m_dns->restore([](bool) {});
    // Only now, after whoever started the tunnel has heard of its end.
    FirewallBlock::instance().release(this);
    if (m_journal)
        m_journal->firewallTable(false);
    RouteClaims::release(this);
}

QString TunnelNetwork::ip() const
{
    return m_ip.isEmpty() ? ipProgram() : m_ip;
}

void TunnelNetwork::handleEvent(const QByteArray &environment, std::function<void()> answer)
{
    const OpenVpnEvent event = OpenVpnEvent::read(environment);
    if (m_ended || m_refused || event.kind == OpenVpnEvent::Unknown) {
        answer();
        return;
    }
    // OpenVPN waits only while the kernel's routes are noted: at up, before it
    // adds its own; at route-up, with them added. DNS and the IPv6 block
    // follow beside it, and ready() only once they are in place.
    if (event.keptDevice) {
        // A restart that kept the device: OpenVPN keeps its routes (still
        // ours) and runs no route-up, so the tunnel is complete again.
        m_before.reset();
        m_cameUp = true;
        const std::optional<KernelRoutes> routes = m_readRoutes();
        answer();
        queue([this, event, routes](std::function<void()> next) { tunnelUp(event, routes, next); });
        return;
    }
    if (event.kind == OpenVpnEvent::Up) {
        // Unanswered, OpenVPN stops before it adds any route.
        if (!RouteClaims::take(this, claimedBy(event))) {
            refuse(QStringLiteral("another tunnel routes these addresses"));
            return;
        }
        m_before = m_readRoutes();
        if (m_journal && m_before)
            m_journal->routesBefore(*m_before, event.trustedIp);
        answer();
        return;
    }
    const std::optional<KernelRoutes> routes = noteAddedRoutes(event);
    answer();
    queue([this, event, routes](std::function<void()> next) { tunnelUp(event, routes, next); });
}

std::optional<KernelRoutes> TunnelNetwork::noteAddedRoutes(const OpenVpnEvent &event)
{
    const std::optional<KernelRoutes> routes = m_readRoutes();
    // New since up, and on the tunnel's device, to its server or one
    // OpenVPN was given: another tunnel starting meanwhile adds routes on
    // a device of its own.
    if (routes && m_before) {
        const QString device = event.settings.device;
        const QString server = event.trustedIp + (event.trustedIp.contains(QLatin1Char(':')) ? "/128" : "/32");
        // block-local's host route to the home gateway is OpenVPN's too.
        QStringList homeGateways;
        for (const KernelRoute &route : qAsConst(*m_before)) {
            if (route.destination == QLatin1String("default") && !route.gateway.isEmpty())
                homeGateways << route.gateway;
        }
        for (const KernelRoute &route : *routes) {
            const QString destinationVia = route.destinationVia();
            const bool given = (!event.trustedIp.isEmpty() && destinationVia.startsWith(server + " via ")) ||
                               event.routes.contains(destinationVia) ||
                               (!route.destination.contains(QLatin1Char('/')) && homeGateways.contains(route.destination));
            if ((given || (!device.isEmpty() && route.device == device)) && !m_before->contains(route) &&
                !m_added.contains(route))
                m_added.append(route);
        }
        // A plain redirect-gateway deletes the home default; OpenVPN puts it
        // back only when it ends by itself.
        for (const KernelRoute &route : qAsConst(*m_before)) {
            if (route.destination == QLatin1String("default") && route.device != device && !routes->contains(route) &&
                !m_removed.contains(route))
                m_removed.append(route);
        }
        if (m_journal)
            m_journal->routesChanged(m_added, m_removed);
    }
    m_before.reset();
    m_cameUp = true;
    return routes;
}

void TunnelNetwork::tunnelUp(const OpenVpnEvent &event, const std::optional<KernelRoutes> &routes,
                             std::function<void()> next)
{
    if (m_ended) {
        next();
        return;
    }
    // Only now does OpenVPN 2.6 say whether it redirected the default.
    QString refusal;
    if (!RouteClaims::take(this, claimedBy(event))) {
        refusal = QStringLiteral("another tunnel routes these addresses");
    } else if (const QString missing = routes ? missingRoute(event, *routes) : QStringLiteral("(routes unreadable)");
               !missing.isEmpty()) {
        qWarning().noquote() << "Tunnel Route Missing:" << missing;
        refusal = QStringLiteral("a route could not be added");
    }
    if (!refusal.isEmpty()) {
        refuse(refusal);
        next();
        return;
    }
    // From the first time the tunnel takes the default route until it is
    // over, nothing goes around it. The block is written while the resolver
    // file waits for its readers; its record comes before the file's, which
    // is the one that has to wait for the disk.
    const bool blocking = routes && FirewallBlock::takesDefaultRoute(*routes, event.settings.device);
    if (blocking && m_journal)
        m_journal->firewallTable(true);
    // Ready only once IPv6 cannot go around an IPv4-only tunnel.
    m_ipv6Guard.tunnelReady(event.settings.device, routes);
    const BlockOpening opening{event.settings.device, event.settings.dnsServers,
                               routes ? FirewallBlock::localNetworks(*routes, event.settings.device) : QStringList()};
    auto holdBlock = [this, blocking, opening] {
        if (blocking && !m_ended)
            FirewallBlock::instance().hold(this, opening, false);
    };
    m_dns->apply(
        event.settings,
        [this, blocking, next](bool ok) {
            if (!ok)
                qCritical().noquote() << "Tunnel DNS Error:" << m_dns->errorString();
            if (!m_ended && !m_refused) {
                emit ready();
                // The kernel took the transaction; its read-back waits for
                // nobody, not even for OpenVPN's CONNECTED, which may already
                // be queued.
                if (blocking) {
                    QTimer::singleShot(kTableCheckDelayMs, this, [this] {
                        if (FirewallBlock::instance().isHeldBy(this))
                            FirewallBlock::instance().checkTable();
                    });
                }
            }
            next();
        },
        holdBlock);
}

IpPrefixes TunnelNetwork::claimedBy(const OpenVpnEvent &event)
{
    IpPrefixes claimed;
    for (int family : {4, 6}) {
        if (family == 4 ? event.redirectIpv4 : event.redirectIpv6)
            claimed << IpPrefix::whole(family);
    }
    for (const QString &route : event.routes) {
        if (const auto prefix = IpPrefix::parse(4, route.section(QLatin1Char(' '), 0, 0)))
            claimed << *prefix;
    }
    for (const QString &route : event.tunnelRoutes6) {
        if (const auto prefix = IpPrefix::parse(6, route))
            claimed << *prefix;
    }
    return claimed;
}

QString TunnelNetwork::missingRoute(const OpenVpnEvent &event, const KernelRoutes &routes)
{
    // On the tunnel's own device: a route of the same destination on
    // another tunnel's (the kernel found the gateway there, and refused ours
    // as "File exists") goes when that tunnel ends.
    IpPrefixes onDevice;
    for (const KernelRoute &route : routes) {
        if (route.device == event.settings.device) {
            if (const auto prefix = IpPrefix::parse(route.family, route.destination))
                onDevice << *prefix;
        }
    }
    for (int family : {4, 6}) {
        for (const QString &route : family == 4 ? event.tunnelRoutes : event.tunnelRoutes6) {
            const auto prefix = IpPrefix::parse(family, route);
            if (!prefix || !onDevice.contains(*prefix))
                return route;
        }
    }
    if (event.redirectIpv4 && !covers(onDevice, IpPrefix::whole(4)))
        return QStringLiteral("0.0.0.0/0");
    return QString();
}

void TunnelNetwork::refuse(const QString &reason)
{
    if (m_refused)
        return;
    m_refused = true;
    emit refused(reason);
}

void TunnelNetwork::releaseDns()
{
    // A systemd-resolved that does not answer must not keep the tunnel's end waiting.
    m_dns->cancel();
    queue([this](std::function<void()> next) {
        m_dns->restore([this, next](bool ok) {
            if (!ok)
                qCritical().noquote() << "Tunnel DNS Error:" << m_dns->errorString();
            next();
        });
    });
}

void TunnelNetwork::processEnded()
{
    if (m_ended)
        return;
    m_ended = true;
    releaseDns();
    queue([this](std::function<void()> next) {
        m_ipv6Guard.tunnelEnded();
        removeLeftoverRoutes(next);
    });
    queue([this](std::function<void()> next) {
        putBackRemovedRoutes();
        if (m_journal)
            m_journal->finish();
        RouteClaims::release(this);
        emit restored();
        next();
    });
}

void TunnelNetwork::queue(Step step)
{
    m_steps.push_back(std::move(step));
    if (!m_busy)
        runNext();
}

void TunnelNetwork::runNext()
{
    // Steps may finish at once (the resolver file) or later (a tool): either
    // way the next one starts only when the one before is done.
    while (!m_busy && !m_steps.empty()) {
        Step step = std::move(m_steps.front());
        m_steps.pop_front();
        m_busy = true;
        auto inside = std::make_shared<bool>(true);
        QPointer<TunnelNetwork> self(this);
        step([self, inside] {
            if (!self)
                return;
            self->m_busy = false;
            if (!*inside)
                self->runNext();
        });
        if (!self)
            return;
        *inside = false;
    }
}

void TunnelNetwork::removeLeftoverRoutes(std::function<void()> next)
{
    // Routes through the tunnel device went with the device; the one to the
    // VPN server through the home gateway stays until removed. Only a route
    // still there exactly as this tunnel added it is removed: anything else
    // with that destination is someone else's now.
    if (!m_cameUp || m_added.isEmpty()) {
        next();
        return;
    }
    const std::optional<KernelRoutes> now = m_readRoutes();
    KernelRoutes leftover;
    for (const KernelRoute &route : m_added) {
        if (now && now->contains(route))
            leftover.append(route);
    }
    m_added.clear();
    removeRoutes(leftover, next);
}

void TunnelNetwork::putBackRemovedRoutes()
{
    // Only where nothing took its place and its device is still there.
    if (m_removed.isEmpty())
        return;
    const std::optional<KernelRoutes> now = m_readRoutes();
    for (const KernelRoute &route : qAsConst(m_removed)) {
        if (!now || now->contains(route))
            continue;
        const bool taken = std::any_of(now->begin(), now->end(), [&route](const KernelRoute &other) {
            return other.family == route.family && other.destination == route.destination && other.metric == route.metric;
        });
        if (!taken && m_routeChange(true, route))
            qInfo().noquote() << "Removed Route Put Back:" << route.destination << "via" << route.gateway;
    }
    m_removed.clear();
}

void TunnelNetwork::removeRoutes(KernelRoutes routes, std::function<void()> next)
{
    // One after another: `ip` runs without blocking.
    if (routes.isEmpty()) {
        next();
        return;
    }
    const KernelRoute route = routes.takeFirst();
    runTool(this, ip(), route.deleteArguments(), [this, route, routes, next](bool ok, const QString &) {
        if (ok)
            qInfo().noquote() << "Leftover Route Removed:" << route.destination << "via" << route.gateway;
        removeRoutes(routes, next);
    });
}

} // namespace netconfig
