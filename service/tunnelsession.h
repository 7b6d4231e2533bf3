#pragma once

#include "callercheck.h"
#include "pinnedsocket.h"
#include "tunnelprotocol.h"

#include <QObject>
#include <QString>


class OpenVpnChild;
class QLocalSocket;

struct ServiceSettings
{
    QString openvpn;    // the OpenVPN program to start
    QString groupName;  // as given, for the log
    gid_t group = 0;    // members may use the service
    QString runtimeDir; // private folder for the configurations
};

// One caller's connection: checks the caller and the request, runs OpenVPN
// for it and ends OpenVPN when the connection closes. Deletes itself once
// OpenVPN has ended and the network is back; never waits for anything.
class TunnelSession : public QObject
{
    Q_OBJECT

public:
    TunnelSession(QLocalSocket *socket, const ServiceSettings &settings, QObject *parent = nullptr);
    ~TunnelSession() override;

    // Ends OpenVPN as a stop request does; false when none runs.
    bool stopOpenVpn();

private:
    void readRequest();
    void readCommands();
    void handle(const QByteArray &line);
    void refuse(TunnelProtocol::Refusal refusal, const QString &detail);
    void startOpenVpn(const QByteArray &config, const QString &managementPath);
    void processEnded(int exitCode);
    void callerGone();
    bool isRunning() const;
    void send(const QByteArray &line);
    void finish();

    QLocalSocket *m_socket;
    const ServiceSettings m_settings;
    PeerCredentials m_peer;
    QByteArray m_buffer;
    bool m_requestSeen = false;
    OpenVpnChild *m_openvpn = nullptr;
    qint64 m_pid = 0;
    PinnedSocket m_management;
};
