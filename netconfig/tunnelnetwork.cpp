#include "tunnelnetwork.h"

#include "runtool.h"

#include <QDebug>
#include <QStandardPaths>

namespace netconfig {

TunnelNetwork::TunnelNetwork(std::unique_ptr<SystemDns> dns) : m_dns(std::move(dns)) {}

TunnelNetwork::~TunnelNetwork()
{
    processEnded();
}

bool TunnelNetwork::addOutputLine(const QByteArray &line)
{
    if (m_ended || m_output.addLine(line) != OpenVpnOutput::TunnelReady)
        return false;
    if (!m_dns->apply(m_output.settings()))
        qCritical().noquote() << "Tunnel DNS Error:" << m_dns->errorString();
    return true;
}

void TunnelNetwork::processEnded()
{
    if (m_ended)
        return;
    m_ended = true;
    if (!m_dns->restore())
        qCritical().noquote() << "Tunnel DNS Error:" << m_dns->errorString();
    removeLeftoverRoutes();
}

void TunnelNetwork::removeLeftoverRoutes()
{
    // Routes through the tunnel device went with the device; the ones through
    // the local gateway (to the VPN server itself) stay until removed.
    const QList<Route> routes = m_output.settings().routes;
    if (routes.isEmpty())
        return;
    QString ip = m_ip;
    if (ip.isEmpty())
        ip = QStandardPaths::findExecutable(QStringLiteral("ip"),
                                            {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                             QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    for (const Route &route : routes) {
        QStringList arguments{QStringLiteral("route"), QStringLiteral("del"), route.destination,
                              QStringLiteral("via"), route.gateway};
        if (!route.device.isEmpty())
            arguments << QStringLiteral("dev") << route.device;
        if (runTool(ip, arguments))
            qInfo().noquote() << "Leftover Route Removed:" << route.destination << "via"
                              << route.gateway;
    }
}

} // namespace netconfig
