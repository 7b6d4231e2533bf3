/*
 * Builds the tray icon and menu for a main window and keeps them in step with the status the
 * window forwards. onStatusChanged looks each status up in a small table to get the entry's text,
 * enabled state and icon. Quit and the connect entry both disconnect when the status is not
 * Disconnected. A quit asked for then waits in m_quitPending until Disconnected arrives, and then
 * waits for the VPN process to end before exiting.
 */
#include "connectiontray.h"

#include "connectguard.h"
#include "vpnconnection.h"

#include <QAction>
#include <QCoreApplication>
#include <QDebug>
#include <QIcon>
#include <QMenu>
#include <QWidget>

namespace {

struct StatusLook
{
    int status;
    const char *text;
    bool enabled;
    const char *icon;
};

// onStatusChanged ignores any status missing from this table, keeping the previous status and
// look.
const StatusLook looks[] = {
    {Disconnected, "Connect", true, ":/img/images/tray_icon_disconnected.png"},
    {Connecting, "Connecting", false, ":/img/images/tray_icon_connecting.png"},
    {Connected, "Disconnect", true, ":/img/images/tray_icon_connected.png"},
};

} // namespace

ConnectionTray::ConnectionTray(QWidget *window, std::function<void()> startConnection,
                               const QString &missingTrayLine)
    : QObject(window)
    , m_window(window)
    , m_startConnection(std::move(startConnection))
{
    // Without a tray, the icon and action stay null; status tracking and pending quits still work
    // because every use below checks m_icon.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        if (!missingTrayLine.isEmpty())
            qDebug().noquote() << missingTrayLine;
        return;
    }

    m_icon = new QSystemTrayIcon(window);
    auto *menu = new QMenu(window);
    auto *quitAction = new QAction(QStringLiteral("Quit"), window);
    m_connectAction = new QAction(QStringLiteral("Connect"), window);
    connect(quitAction, &QAction::triggered, this, &ConnectionTray::quit);
    connect(m_connectAction, &QAction::triggered, this, &ConnectionTray::toggleConnection);
    menu->addAction(quitAction);
    menu->addAction(m_connectAction);
    m_icon->setContextMenu(menu);
    connect(m_icon, &QSystemTrayIcon::activated, this, &ConnectionTray::onActivated);
    m_icon->setIcon(QIcon(QString::fromLatin1(looks[0].icon)));
    m_icon->setVisible(true);
}

void ConnectionTray::onStatusChanged(int state)
{
    for (const StatusLook &look : looks) {
        if (look.status != state)
            continue;
        m_status = state;
        if (m_icon) {
            m_connectAction->setText(QString::fromLatin1(look.text));
            m_connectAction->setEnabled(look.enabled);
            m_icon->setIcon(QIcon(QString::fromLatin1(look.icon)));
        }
        // Only a Disconnected that follows a quit request ends the program; the flag is cleared
        // first so that a later Disconnected does not register the exit again.
        if (state == Disconnected && m_quitPending) {
            m_quitPending = false;
            exitWhenOpenVpnEnded();
        }
        return;
    }
}

void ConnectionTray::quit()
{
    if (m_status != Disconnected) {
        m_quitPending = true;
        VPNConnection::instance()->disconnect();
        return;
    }
    exitWhenOpenVpnEnded();
}

void ConnectionTray::exitWhenOpenVpnEnded()
{
    // Killing OpenVPN on the way out would leave its device and routes
    // behind: it is given time to end by itself first.
    VPNConnection::instance()->whenOpenVpnEnded(this, [] { QCoreApplication::exit(0); });
}

void ConnectionTray::toggleConnection()
{
    if (m_status != Disconnected) {
        VPNConnection::instance()->disconnect();
        return;
    }
    // Goes through the shared guard, so a press made while a start waits in a nested event loop is
    // ignored.
    ConnectGuard::instance().run(m_startConnection);
}

void ConnectionTray::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick)
        m_window->show();
}
