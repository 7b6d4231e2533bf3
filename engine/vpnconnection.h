#pragma once

#include "attemptend.h"
#include "status.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class OpenVpnRunner;
class SleepWatch;
class QTimer;

// The process-wide connection controller: one fresh OpenVpnRunner per
// connection, its events relayed as a Status.
class VPNConnection : public QObject
{
    Q_OBJECT

public:
    static std::shared_ptr<VPNConnection> instance();

    // How long an attempt may go without Connected, counted from connect()
    // and again from each reconnect after a Connected. NetworkManager gives a
    // VPN 60 s as well.
    static constexpr int kAttemptTimeoutMs = 60000;

    void connect(const QString &config, const QString &username, const QString &password);
    // `anotherFollows`: the user switches servers and connect() follows at
    // once; nothing may leave outside a tunnel in between.
    void disconnect(bool anotherFollows = false);

    // Tests shorten the bound; it applies from the next connect() on.
    void setAttemptTimeout(int ms) { m_attemptTimeoutMs = ms; }
    // Tests shorten how long a working tunnel may go silent; from the next connect() on.
    void setSilentTunnelMs(int ms) { m_silentTunnelMs = ms; }

    // Calls `then` (queued) once no OpenVPN process of ours is left: each is
    // given a few seconds to end by itself, then killed. Quit waits for this.
    void whenOpenVpnEnded(QObject *context, std::function<void()> then);

signals:
    void statusChanged(Status status);
    void statsChanged(uint64_t tx, uint64_t rx);
    // The tunnel could not be started and the user should be told why
    // (Linux: the tunnel service is missing or refused us); Disconnected follows.
    void tunnelRefused(const QString &message);
    // An attempt went on past the bound and was ended as a disconnect is,
    // with OpenVPN's latest reason; Disconnected came just before.
    void attemptTimedOut(FailureReason reason);

private:
    VPNConnection();
    void endAttempt();

    QPointer<OpenVpnRunner> m_runner;
    void resumed();

    QTimer *m_attemptTimer;
    int m_attemptTimeoutMs = kAttemptTimeoutMs;
    SleepWatch *m_sleep;
    int m_silentTunnelMs;
};
