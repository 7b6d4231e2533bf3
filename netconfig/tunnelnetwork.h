#pragma once

#include "ipv6leakguard.h"
#include "openvpnoutput.h"
#include "systemdns.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>

namespace netconfig {

// The network side of one OpenVPN run: fed with OpenVPN's output lines, it
// applies the pushed DNS once the tunnel is ready (and keeps IPv6 from going
// around an IPv4-only tunnel, Ipv6LeakGuard); when the process has ended
// (also killed, with no clean-up of its own) it puts the DNS back and removes
// the routes OpenVPN added and left behind. Nothing here blocks: the system
// tools run one after another, and the signals tell when a step is done.
//
//   netconfig::TunnelNetwork network;
//   ... for every output line:   network.addOutputLine(line);
//   ... when openvpn has ended:  network.processEnded();   -> restored()
class TunnelNetwork : public QObject
{
    Q_OBJECT

public:
    explicit TunnelNetwork(std::unique_ptr<SystemDns> dns = std::make_unique<SystemDns>(),
                           QObject *parent = nullptr);
    // Still running steps are dropped; a resolver file still ours is put back.
    ~TunnelNetwork() override;

    // True when this line completes the tunnel: ready() follows once its DNS
    // is applied (or could not be).
    bool addOutputLine(const QByteArray &line);
    // The tunnel is being taken down: its DNS goes now, not once OpenVPN has
    // said goodbye to the server.
    void releaseDns();
    // restored() follows once DNS and leftover routes are dealt with.
    void processEnded();
    bool isEnded() const { return m_ended; }

    // The `ip` program used to remove routes (default: found in the sbin folders).
    void setIpProgram(const QString &program)
    {
        m_ip = program;
        m_ipv6Guard.setIpProgram(program);
    }

signals:
    void ready();
    void restored();

private:
    using Step = std::function<void(std::function<void()> next)>;
    void queue(Step step);
    void runNext();
    void removeLeftoverRoutes(std::function<void()> next);

    OpenVpnOutput m_output;
    std::unique_ptr<SystemDns> m_dns;
    Ipv6LeakGuard m_ipv6Guard;
    QString m_ip;
    bool m_ended = false;
    std::deque<Step> m_steps;
    bool m_busy = false;
};

} // namespace netconfig
