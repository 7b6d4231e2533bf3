#pragma once

#include "openvpnprocess.h"

class TunnelServiceClient;

// OpenVPN started by the tunnel service on our behalf (Linux, programs that
// run as their user): the service checks us and the configuration, starts
// OpenVPN as root and reports its pid, output and end. Closing our connection
// to the service ends OpenVPN.
class ServiceOpenVpnProcess : public OpenVpnProcess
{
    Q_OBJECT

public:
    explicit ServiceOpenVpnProcess(QObject *parent);
    ~ServiceOpenVpnProcess() override;

    // On Linux, makes every later OpenVpnProcess::create() use the service
    // when this process does not run as root. Elsewhere nothing changes.
    static void useWhenUnprivileged();

    void start(const OpenVpnLaunch &launch) override;
    void stop(bool anotherFollows = false) override;
    void kill() override;

private:
    // The service did not start OpenVPN: `message` for the user, `error` for the log.
    void failBeforeStart(const QString &message, const QString &error);

    TunnelServiceClient *m_client;
    bool m_stopping = false;
};
