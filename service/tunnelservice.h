#pragma once

#include "callerbudget.h"
#include "servicelog.h"
#include "tunnelsession.h"

#include <QObject>

#include <functional>

class CallerListener;

// Accepts callers on the service's Unix socket: refuses outsiders and
// connections above the cap at the door, and gives each member a session.
class TunnelService : public QObject
{
    Q_OBJECT

public:
    TunnelService(const ServiceSettings &settings, const ServiceLimits &limits, QObject *parent = nullptr);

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
    void accept(int fd);
    void refuseAndClose(int fd, TunnelProtocol::Refusal refusal, const QString &detail);
    QList<TunnelSession *> sessions() const;

    ServiceSettings m_settings;
    CallerBudget m_budget;
    CallerListener *m_listener;
    LogThrottle m_refusedCallers;
    LogThrottle m_overCap;
    int m_lingering = 0; // refused callers still reading their answer
};
