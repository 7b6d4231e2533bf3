#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A D-Bus daemon of the test's own, standing in for the system bus: anyone
// may own any name there (a stand-in logind or resolved). Programs started
// after `useAsSystemBus()` and this process's first use of the system bus
// reach it instead of the machine's.
class PrivateBus
{
public:
    PrivateBus();
    ~PrivateBus(); // stops the daemon

    bool start();
    QString address() const { return m_address; }
    // Sets DBUS_SYSTEM_BUS_ADDRESS to this bus.
    void useAsSystemBus() const;
    QString errorString() const { return m_error; }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QString m_error;
};
