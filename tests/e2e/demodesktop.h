#pragma once

// Everything a user's desktop has for the end-to-end runs, inside the
// test's private namespace: a virtual display with a tray host, the demo
// service with its OpenVPN server, the tunnel service as root, and the
// programs started as an unprivileged user would start them.

#include "demoserviceprocess.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <QList>

#include <memory>

// Who a program runs as (setpriv; no account is added to the machine).
struct DesktopUser
{
    uint uid = 0;
    QList<uint> groups; // supplementary groups; none for an outsider
};

class DemoDesktop
{
public:
    DemoDesktop();
    ~DemoDesktop();

    // Needs to run as the first process of a private PID, network and mount
    // namespace (add_unit_test NAMESPACE); returns false with errorString().
    bool start();
    QString errorString() const { return m_error; }
    QString display() const { return m_display; }
    // The folder holding the programs' homes.
    QString homeBase() const { return m_home.path(); }
    // The client side's routes and resolver file once the lab was up.
    QStringList networkAtStart() const { return m_networkAtStart; }

    // The tunnel service as root, started by `command`; ready once `socket`
    // (a path in this process's view) accepts connections.
    bool startTunnelService(const QStringList &command, const QString &socket);
    void stopTunnelService();
    QByteArray tunnelServiceLog();

    // Programs start through this prefix (e.g. chroot into an installed
    // system) and are told this service socket ("" leaves their default).
    void setLaunchPrefix(const QStringList &prefix) { m_prefix = prefix; }
    void setTunnelSocket(const QString &socket) { m_tunnelSocket = socket; }

    // Starts `program` (a path, or a name in bin/) as `user` with the demo
    // service's addresses and settings of its own (a fresh account); its
    // output goes to <logPath>.
    bool launch(const QString &program, const QString &logPath, const DesktopUser &user);
    QProcess *program() { return m_program.get(); }
    // Ends the program if it still runs; true if it had ended by itself
    // with exit code 0 within the time.
    bool waitForProgramExit(int timeoutMs);
    void stopProgram();
    // SIGKILL: the program gets no chance to clean up.
    void killProgram();

    // OpenVPN processes other than the demo's own server.
    QList<qint64> clientOpenVpnProcesses() const;
    // What the demo service wrote so far (its tunnel server's connect lines).
    QByteArray serviceLog() { return m_service.output(); }

private:
    bool startDisplay();
    QString homeFor(const QString &program, uint uid);

    QString m_error;
    QString m_display;
    QStringList m_networkAtStart;
    QTemporaryDir m_home;
    QProcess m_xvfb;
    QProcess m_trayer;
    DemoServiceProcess m_service;
    QProcess m_tunnelService;
    QByteArray m_tunnelServiceLog;
    QStringList m_prefix;
    QString m_tunnelSocket;
    std::unique_ptr<QProcess> m_program;
};
