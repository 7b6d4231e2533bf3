#pragma once

#include "openvpnoutput.h"
#include "systemdns.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace netconfig {

// The network side of one OpenVPN run: fed with OpenVPN's output lines, it
// applies the pushed DNS once the tunnel is ready; when the process has ended
// (also killed, with no clean-up of its own) it puts the DNS back and removes
// the routes OpenVPN added and left behind.
//
//   netconfig::TunnelNetwork network;
//   ... for every output line:   network.addOutputLine(line);
//   ... when openvpn has ended:  network.processEnded();
class TunnelNetwork
{
public:
    explicit TunnelNetwork(std::unique_ptr<SystemDns> dns = std::make_unique<SystemDns>());
    ~TunnelNetwork(); // as processEnded()

    // True when this line made the tunnel ready (DNS applied or attempted).
    bool addOutputLine(const QByteArray &line);
    void processEnded();

    // The `ip` program used to remove routes (default: found in the sbin folders).
    void setIpProgram(const QString &program) { m_ip = program; }

private:
    void removeLeftoverRoutes();

    OpenVpnOutput m_output;
    std::unique_ptr<SystemDns> m_dns;
    QString m_ip;
    bool m_ended = false;
};

} // namespace netconfig
