#pragma once

// Everything a user's desktop has for the end-to-end runs, inside the
// test's private namespace: a virtual display with a tray host, the demo
// service with its OpenVPN server, and the programs started as a user would.

#include "demoserviceprocess.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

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

    // Starts bin/<name> with the demo service's addresses and settings of its
    // own; its output goes to <logPath>.
    bool launch(const QString &name, const QString &logPath);
    QProcess *program() { return m_program.get(); }
    // Ends the program if it still runs; true if it had ended by itself
    // with exit code 0 within the time.
    bool waitForProgramExit(int timeoutMs);
    void stopProgram();

    // OpenVPN processes other than the demo's own server.
    QList<qint64> clientOpenVpnProcesses() const;
    // What the demo service wrote so far (its tunnel server's connect lines).
    QByteArray serviceLog() { return m_service.output(); }

private:
    bool startDisplay();

    QString m_error;
    QString m_display;
    QTemporaryDir m_home;
    QProcess m_xvfb;
    QProcess m_trayer;
    DemoServiceProcess m_service;
    std::unique_ptr<QProcess> m_program;
};
