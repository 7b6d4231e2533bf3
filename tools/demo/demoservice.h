#pragma once

// The local stand-in for every outside service both programs reach: both
// bootstrap documents, Quorlin's account and server backend, OndrelLayer's
// login, device and reset backend, the public IP lookup and the support pages.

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
    // `tunnelUp` tells whether a client's tunnel is up right now; the public IP
    // lookup answers the protected address then. Called on the server's threads.
    explicit DemoService(std::function<bool()> tunnelUp);
    ~DemoService();

    // Listens on 127.0.0.1:port (0: any free port) and installs every route.
    bool start(quint16 port, const TunnelEndpoint &tunnel);
    QString baseUrl() const;
    FakeHttpService &http() { return m_http; }

    static QByteArray quorlinBootstrapPath();

private:
    void installQuorlin(const TunnelEndpoint &tunnel);
    void installOndrelLayer(const TunnelEndpoint &tunnel);
    void installCommon();

    FakeHttpService m_http;
    std::unique_ptr<FakeOndrelLayerService> m_ondrellayer;
    std::function<bool()> m_tunnelUp;
};

} // namespace demo
