#pragma once

#include "pressguard.h"

#include <QObject>
#include <functional>

// One per process, shared by the tray's Connect and the home page's connect
// button. A start (server check, its message box, then VPNConnection::connect)
// waits in nested event loops where a second press can arrive; through the guard
// such a press is ignored, so connect is never called again while a start runs
// or while the controller's attempt or tunnel exists.
//
//     ConnectGuard::instance().run([] { ...check the server, then connect... });
class ConnectGuard : public QObject
{
    Q_OBJECT
public:
    static ConnectGuard &instance();

    // True while a start runs or the controller's last status is not Disconnected.
    bool busy() const;

    // Runs start unless busy; returns false when the press was ignored.
    bool run(const std::function<void()> &start);

private:
    ConnectGuard();

    PressGuard m_start;
    int m_status = 0;
};
