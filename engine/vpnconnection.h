#pragma once

#include "status.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class OpenVpnRunner;

// The process-wide connection controller: one fresh OpenVpnRunner per
// connection, its events relayed as a Status.
class VPNConnection : public QObject
{
    Q_OBJECT

public:
    static std::shared_ptr<VPNConnection> instance();

    void connect(const QString &config, const QString &username, const QString &password);
    void disconnect();

    // Calls `then` (queued) once no OpenVPN process of ours is left: each is
    // given a few seconds to end by itself, then killed. Quit waits for this.
    void whenOpenVpnEnded(QObject *context, std::function<void()> then);

signals:
    void statusChanged(Status status);
    void statsChanged(uint64_t tx, uint64_t rx);

private:
    VPNConnection() = default;

    QPointer<OpenVpnRunner> m_runner;
};
