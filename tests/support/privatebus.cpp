/*
 * Runs a dbus-daemon of the test's own. start() writes a session-type configuration into the
 * temporary directory. That configuration listens on a socket there and allows every connection,
 * name and eavesdrop. start() then launches the daemon without forking and reads the bus address
 * it prints. useAsSystemBus() exports that address, and the destructor kills the daemon.
 */
#include "privatebus.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

PrivateBus::PrivateBus() = default;

PrivateBus::~PrivateBus()
{
    m_daemon.kill();
    m_daemon.waitForFinished(5000);
}

bool PrivateBus::start()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (program.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon missing (Debian package dbus-daemon)");
        return false;
    }
    const QString socket = m_dir.filePath(QStringLiteral("bus"));
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)
        || file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                      "<busconfig><type>session</type><listen>unix:path=" + QFile::encodeName(socket)
                      + "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                        "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                        "<allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>\n") < 0) {
        m_error = QStringLiteral("cannot write ") + config;
        return false;
    }
    file.close();
    // stderr goes straight to the test's output, leaving stdout free for the printed address.
    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_daemon.start(program, {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                             QStringLiteral("--print-address=1")});
    QElapsedTimer waited;
    waited.start();
    // This polls in 100 ms steps for at most 10 s, stopping early if the daemon exits, for example
    // on a bad configuration.
    while (!m_daemon.canReadLine() && waited.elapsed() < 10000 && m_daemon.state() != QProcess::NotRunning)
        m_daemon.waitForReadyRead(100);
    if (!m_daemon.canReadLine()) {
        m_error = QStringLiteral("dbus-daemon did not start");
        return false;
    }
    // --print-address=1 writes the address as the first line on stdout.
    m_address = QString::fromLatin1(m_daemon.readLine().trimmed());
    return true;
}

void PrivateBus::useAsSystemBus() const
{
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toLatin1());
}
