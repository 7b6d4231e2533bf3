#pragma once

#include <QObject>
#include <QSystemTrayIcon>
#include <functional>

class QAction;
class QWidget;

// The tray icon of a main window, shared by both programs: a menu with "Quit"
// above the connect entry whose text, enabled state and icon follow the
// connection status; a double click shows the window; Quit while connected or
// connecting disconnects first and, once Disconnected has arrived, ends the
// program when OpenVPN has ended.
//
// The window forwards every status it receives (queued, from
// VPNConnection::statusChanged) to onStatusChanged(). Without a system tray
// only the status and the pending quit are kept.
class ConnectionTray : public QObject
{
    Q_OBJECT
public:
    // window: parent of icon, menu and actions, shown on a double click.
    // startConnection: what Connect does while idle; it runs through ConnectGuard.
    // missingTrayLine: debug line written when the system has no tray (none if empty).
    ConnectionTray(QWidget *window, std::function<void()> startConnection, const QString &missingTrayLine = {});

    QSystemTrayIcon *trayIcon() const { return m_icon; }       // null without a tray
    QAction *connectAction() const { return m_connectAction; } // null without a tray
    int status() const { return m_status; }
    bool quitPending() const { return m_quitPending; }

public slots:
    void onStatusChanged(int state);
    void quit();
    void toggleConnection();

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void exitWhenOpenVpnEnded();

    QWidget *m_window;
    std::function<void()> m_startConnection;
    QSystemTrayIcon *m_icon = nullptr;
    QAction *m_connectAction = nullptr;
    int m_status = 0;
    bool m_quitPending = false;
};
