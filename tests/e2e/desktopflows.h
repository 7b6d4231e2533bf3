#pragma once

// Each program's own path through its windows, as the end-to-end tests walk
// it (form coordinates of what a person clicks and reads), and one program
// run on the demo desktop with the checks every run shares.

#include "demodesktop.h"
#include "desktopdriver.h"

#include <QStringList>

#include <memory>

#include <QSize>
#include <QString>
#include <QVector>

struct ProgramFlow
{
    QString program;   // bin/<program>, /usr/bin/<program>
    QString title;     // its main window's title
    QSize window;      // the fixed size of its main window
    QString tunnelUser; // the name the VPN server logs for its tunnel
    QVector<Step> login;      // from the splash to the home page of the demo account
    QPoint startTunnel;       // where a click asks for a tunnel right after login
    QVector<Step> connect;    // a server or gateway chosen and connected (ends with `connected`)
    QVector<Step> connected;  // "Connected" and the exit address shown
    QVector<Step> switchOver; // another server or gateway chosen while connected
};

const ProgramFlow &quorlinFlow();
const ProgramFlow &ondrellayerFlow();
const ProgramFlow &flowOf(const QString &program);

// One program run in a QtTest function: its screenshots and log in
// build/e2e-screenshots/<test function>[-<row>]/, kept when the test fails.
class DesktopSession
{
public:
    explicit DesktopSession(DemoDesktop &desktop);
    ~DesktopSession(); // stops the program

    DesktopDriver &driver() { return *m_driver; }
    // Starts `program` as `user` on a fresh account, finds its window.
    void start(const ProgramFlow &flow, const QString &program, const DesktopUser &user);
    qint64 programId() const;
    QByteArray programLog() const;
    QStringList networkBefore() const { return m_networkBefore; }

    // The program shows itself connected, and the `count`-th tunnel of this
    // run is the one in use: made by the tunnel service for `user`, the
    // echo saw the exit address, the VPN's resolver answers.
    void checkTunnelInUse(const ProgramFlow &flow, const DesktopUser &user, int count);
    // start(), log in, connect, checkTunnelInUse(1); false when a step failed.
    bool connect(const ProgramFlow &flow, const QString &program, const DesktopUser &user);
    // Another server or gateway while connected: a second tunnel, in use.
    bool switchOver(const ProgramFlow &flow, const DesktopUser &user);
    // Quit from the tray menu: exit code 0, no OpenVPN, the network as before.
    void quitFromTray();

private:
    DemoDesktop &m_desktop;
    QString m_shotDir;
    std::unique_ptr<DesktopDriver> m_driver;
    QStringList m_networkBefore;
    int m_serviceLogStart = 0;
    int m_tunnelServiceLogStart = 0;
};
