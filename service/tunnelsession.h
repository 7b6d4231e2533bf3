#pragma once

#include "callercheck.h"
#include "pinnedsocket.h"
#include "tunnelprotocol.h"

#include <QObject>
#include <QString>

#include <memory>

namespace netconfig {
class TunnelNetwork;
}

class QLocalSocket;
class QProcess;
class QTemporaryFile;
class QTimer;

struct ServiceSettings
{
    QString openvpn;    // the OpenVPN program to start
    QString groupName;  // as given, for the log
    gid_t group = 0;    // members may use the service
    QString runtimeDir; // private folder for the configurations
};

// One caller's connection: checks the caller and the request, runs OpenVPN
// for it and ends OpenVPN when the connection closes. Deletes itself.
class TunnelSession : public QObject
{
    Q_OBJECT

public:
    TunnelSession(QLocalSocket *socket, const ServiceSettings &settings, QObject *parent = nullptr);
    ~TunnelSession() override;

private:
    void readRequest();
    void readCommands();
    void handle(const QByteArray &line);
    void refuse(TunnelProtocol::Refusal refusal, const QString &detail);
    bool writeConfig(const QByteArray &config);
    void startOpenVpn(const QString &managementPath);
    void relayOutput();
    void processEnded(int exitCode);
    void callerGone();
    void stopOpenVpn();
    void send(const QByteArray &line);
    void finish();
    void removeConfig();

    QLocalSocket *m_socket;
    const ServiceSettings m_settings;
    PeerCredentials m_peer;
    QByteArray m_buffer;
    bool m_requestSeen = false;
    QProcess *m_process = nullptr;
    std::unique_ptr<netconfig::TunnelNetwork> m_network;
    qint64 m_pid = 0;
    QTemporaryFile *m_config = nullptr;
    PinnedSocket m_management;
    QTimer *m_killTimer = nullptr;
};
