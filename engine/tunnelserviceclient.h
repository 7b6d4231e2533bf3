#pragma once

#include "tunnelprotocol.h"

#include <QObject>
#include <QString>

class QLocalSocket;

// A program's side of one tunnel run by the service: sends the request, then
// reports what the service says. Closing the connection (stop() or the
// object's end) makes the service end OpenVPN.
class TunnelServiceClient : public QObject
{
    Q_OBJECT

public:
    explicit TunnelServiceClient(QObject *parent = nullptr);
    ~TunnelServiceClient() override;

    // Connects to the service at `socketPath` and sends the request; the
    // answer comes as signals.
    void start(const QString &config, const QString &managementPath,
               const QString &socketPath = TunnelProtocol::socketPath());
    // Asks the service to end OpenVPN; finished() follows once it has ended.
    // `switching`: another tunnel follows at once, and the firewall block
    // stays across the gap.
    void stop(bool switching = false);
    // Drops the connection: the service ends OpenVPN on its own.
    void abort();

signals:
    void started(qint64 pid);
    void outputLine(const QString &line);
    // The tunnel is complete and the service has applied its DNS.
    void ready();
    void refused(TunnelProtocol::Refusal refusal, const QString &detail);
    // The service cannot be reached (or went away before OpenVPN started).
    void unavailable(const QString &error);
    // The service runs, but OpenVPN could not be started there.
    void startFailed(const QString &error);
    // OpenVPN has ended (its exit code), or the service went away (-1).
    void finished(int exitCode);

private:
    void readLines();
    void end(int exitCode);

    QLocalSocket *m_socket;
    QString m_socketPath;
    bool m_ended = false;
    bool m_started = false;
};
