#pragma once

#include "tunnelsession.h"

#include <QObject>

#include <functional>

class QLocalServer;

// Accepts callers on the service's Unix socket and gives each a session.
class TunnelService : public QObject
{
    Q_OBJECT

public:
    explicit TunnelService(const ServiceSettings &settings, QObject *parent = nullptr);

    // Takes the listening socket systemd passed (socket activation); false
    // when there is none for this process.
    bool adoptSystemdSocket();
    // Listens on `path` itself, open to everyone: callers are told apart by
    // their credentials, and those refused learn why.
    bool listen(const QString &path);
    QString errorString() const;

    // Ends every tunnel at once, in parallel, and calls `then` when all have
    // ended and their networks are back, or after `deadlineMs` at the latest.
    void stopAll(int deadlineMs, std::function<void()> then);

private:
    void acceptCallers();

    ServiceSettings m_settings;
    QLocalServer *m_server;
};
