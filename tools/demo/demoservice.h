#pragma once

// The stand-in for every outside service both programs reach: both bootstrap
// documents, Quorlin's account and server backend, OndrelLayer's login, device
// and reset backend, and the support pages. The public IP lookup is the
// network lab's address echo.

#include "fakehttpservice.h"

#include <QString>

#include <functional>
#include <memory>

class FakeOndrelLayerService;

namespace demo {

struct TunnelEndpoint
{
    QString quorlinConfig;   // complete client configuration of every Quorlin server
    QString gatewayTemplate; // the same with remoteIP/remotePort/remoteServerIP left open
    QString gatewayHostPort; // "host:port" every gateway record carries
};

class DemoService
{
public:
    // `openTunnels` tells how many client tunnels the VPN server holds right
    // now (an account's active connections). Called on the server's threads.
    explicit DemoService(std::function<int()> openTunnels);
    ~DemoService();

    // Listens on address:port (0: any free port) and installs every route.
    bool start(const QByteArray &address, quint16 port, const TunnelEndpoint &tunnel);
    QString baseUrl() const;
    FakeHttpService &http() { return m_http; }

    static QByteArray quorlinBootstrapPath();

private:
    void installQuorlin(const TunnelEndpoint &tunnel);
    void installOndrelLayer(const TunnelEndpoint &tunnel);
    void installCommon();

    FakeHttpService m_http;
    std::unique_ptr<FakeOndrelLayerService> m_ondrellayer;
    std::function<int()> m_openTunnels;
};

} // namespace demo
