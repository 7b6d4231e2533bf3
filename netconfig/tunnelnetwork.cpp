#include "tunnelnetwork.h"

#include "runtool.h"

#include <QDebug>
#include <QPointer>

#include <algorithm>

namespace netconfig {

TunnelNetwork::TunnelNetwork(std::unique_ptr<SystemDns> dns, QObject *parent)
    : QObject(parent)
    , m_dns(std::move(dns))
{
}

TunnelNetwork::~TunnelNetwork()
{
    // Only what can be done at once is left: the resolver file.
    m_steps.clear();
    m_dns->restore([](bool) {});
}

bool TunnelNetwork::addOutputLine(const QByteArray &line)
{
    if (m_ended || m_output.addLine(line) != OpenVpnOutput::TunnelReady)
        return false;
    const TunnelSettings settings = m_output.settings();
    queue([this, settings](std::function<void()> next) {
        m_dns->apply(settings, [this, next](bool ok) {
            if (!ok)
                qCritical().noquote() << "Tunnel DNS Error:" << m_dns->errorString();
            next();
        });
    });
    queue([this, settings](std::function<void()> next) {
        if (m_ended)
            next();
        else
            m_ipv6Guard.tunnelReady(settings.device, next);
    });
    queue([this](std::function<void()> next) {
        if (!m_ended)
            emit ready();
        next();
    });
    return true;
}

void TunnelNetwork::releaseDns()
{
    // A resolvectl that hangs must not keep the tunnel's end waiting.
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
    queue([this](std::function<void()> next) { m_ipv6Guard.tunnelEnded(next); });
    queue([this](std::function<void()> next) { removeLeftoverRoutes(next); });
    queue([this](std::function<void()> next) {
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
    // Routes through the tunnel device went with the device; the ones through
    // the local gateway (to the VPN server itself) stay until removed.
    const QList<Route> routes = m_output.settings().routes;
    if (routes.isEmpty()) {
        next();
        return;
    }
    QString ip = m_ip;
    if (ip.isEmpty())
        ip = ipProgram();
    // One after another, each a step of its own.
    for (const Route &route : routes) {
        QStringList arguments{QStringLiteral("route"), QStringLiteral("del"), route.destination,
                              QStringLiteral("via"), route.gateway};
        if (!route.device.isEmpty())
            arguments << QStringLiteral("dev") << route.device;
        m_steps.push_front([this, ip, arguments, route](std::function<void()> done) {
            runTool(this, ip, arguments, [route, done](bool ok, const QString &) {
                if (ok)
                    qInfo().noquote() << "Leftover Route Removed:" << route.destination << "via" << route.gateway;
                done();
            });
        });
    }
    std::reverse(m_steps.begin(), m_steps.begin() + routes.size());
    next();
}

} // namespace netconfig
