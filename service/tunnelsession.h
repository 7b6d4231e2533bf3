#pragma once

#include "callerbudget.h"
#include "callercheck.h"
#include "pinnedsocket.h"
#include "tunnelprotocol.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QVector>

class OpenVpnChild;
class QLocalSocket;

struct ServiceSettings
{
    QString openvpn;    // the OpenVPN program to start
    QString groupName;  // as given, for the log
    gid_t group = 0;    // members may use the service
    QString runtimeDir; // private folder for the configurations
    QString stateDir;   // the journal of what tunnels change, kept across restarts
};

// One member's connection: checks the request, runs OpenVPN for it within the
// budget and ends OpenVPN when the connection closes. Deletes itself once
// OpenVPN has ended and the network is back; never waits for anything.
class TunnelSession : public QObject
{
    Q_OBJECT

public:
    TunnelSession(QLocalSocket *socket, const PeerCredentials &peer, const ServiceSettings &settings,
                  CallerBudget *budget, QObject *parent = nullptr);
    ~TunnelSession() override;

    // Ends OpenVPN as a stop request does; false when none runs.
    bool stopOpenVpn();

private:
    void readRequest();
    void readCommands();
    void handle(const QByteArray &line);
    void refuse(TunnelProtocol::Refusal refusal, const QString &detail);
    void startOpenVpn(const QByteArray &config, const QString &managementPath);
    void countRestart(const QByteArray &line);
    void endTunnel(const QString &why);
    // Logs a line this caller caused, within its uid's share of the log.
    void log(QtMsgType type, const QString &text);
    bool setUnfinished(qint64 bytes);
    void returnTunnel();
    void processEnded(int exitCode);
    void callerGone();
    bool isRunning() const;
    void send(const QByteArray &line);
    void finish();

    QLocalSocket *m_socket;
    const ServiceSettings m_settings;
    const PeerCredentials m_peer;
    CallerBudget *m_budget;
    QByteArray m_buffer;
    qint64 m_unfinished = 0; // of m_buffer, taken from the budget
    bool m_holdsTunnel = false;
    bool m_ending = false; // endTunnel() has logged why
    QElapsedTimer m_clock;
    QVector<qint64> m_restarts; // by m_clock, within the last minute
    bool m_requestSeen = false;
    bool m_switching = false; // the caller stops to start another tunnel
    OpenVpnChild *m_openvpn = nullptr;
    qint64 m_pid = 0;
    PinnedSocket m_management;
};
