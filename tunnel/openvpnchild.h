#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QProcess;
class QTemporaryFile;
class QTimer;

class OpenVpnEvents;
namespace netconfig {
class ChangeJournal;
class TunnelNetwork;
}

// What one OpenVPN run needs: its program, the configuration text and where
// its management peer listens.
struct OpenVpnLaunch
{
    QString program;
    QByteArray config;
    QString managementAddress;               // a Unix socket path, or a host
    QString managementPort = QStringLiteral("unix"); // "unix", or a TCP port
    // Where the configuration file is written (empty: the temporary folder);
    // the file itself is the owner's only (0600).
    QString configFolder;
    // Where what the tunnel changes on the machine is recorded before it is
    // made (netconfig::ChangeJournal); empty: not recorded.
    QString journalFolder;
};

// One OpenVPN child process: writes its configuration (0600, removed at
// OpenVPN's first output line), starts it without waiting, and on Linux applies
// the tunnel's DNS from what OpenVPN hands our plugin, and puts DNS and
// the routes the tunnel added back when it ends. Signals, in order: started or failedToStart; then
// outputLine per line and tunnelReady per completed tunnel (its network
// applied), or refused; finished once, after the network is back. Destroying it kills a
// still running OpenVPN.
class OpenVpnChild : public QObject
{
    Q_OBJECT

public:
    // How long stop() lets OpenVPN say goodbye to its server (explicit-exit-notify)
    // before it is killed.
    static constexpr int kStopGraceMs = 3000;

    explicit OpenVpnChild(QObject *parent = nullptr);
    ~OpenVpnChild() override;

    // OpenVPN's command line: the options after the configuration win over
    // it. The child adds how OpenVPN reports (on Linux: only our plugin, no
    // program).
    static QStringList arguments(const QString &configPath, const QString &managementAddress,
                                 const QString &managementPort);

    // Writes the configuration file ahead of start() (on Linux the profile's
    // canonical text, tunnel/canonicalprofile.h); false with the line to log
    // when it cannot be read or written.
    bool writeConfig(const OpenVpnLaunch &launch, QString *problem);
    // Writes the configuration unless writeConfig() did, and starts OpenVPN.
    // A failure known at once (the file, a missing program) is reported
    // before this returns.
    void start(const OpenVpnLaunch &launch);
    // OpenVPN has read the configuration: its keys need not stay on disk.
    void removeConfig();
    // Takes the tunnel's DNS away at once, then ends OpenVPN: SIGTERM after
    // `terminateAfterMs` (time to end by itself, as it does when its
    // management peer has gone), SIGKILL kStopGraceMs after that.
    void stop(int terminateAfterMs = 0);
    void kill();

    bool isRunning() const { return m_running; }
    // From start() until failedToStart() or finished(): the process, or the
    // clean-up after it, is not over yet.
    bool isActive() const { return m_active; }
    qint64 pid() const { return m_pid; }
    // The tunnel took the default route: nothing goes around it (Linux).
    bool holdsBlock() const;

signals:
    void started(qint64 pid);
    // `problem` is the whole line to log: what failed and the error text.
    void failedToStart(const QString &problem);
    void outputLine(const QByteArray &line);
    void tunnelReady();
    // The tunnel's routes overlap another tunnel's or could not be added:
    // OpenVPN is being ended (finished() follows). `reason` is a fixed text.
    void refused(const QString &reason);
    void finished(int exitCode); // -1 when it did not exit by itself

private:
    void readOutput();
    void processEnded(int exitCode);
    void fail(const QString &problem);

    QProcess *m_process;
    QTemporaryFile *m_config = nullptr;
#ifdef Q_OS_LINUX
    netconfig::TunnelNetwork *m_network = nullptr;
    std::shared_ptr<netconfig::ChangeJournal> m_journal;
    OpenVpnEvents *m_events = nullptr;
#endif
    QTimer *m_terminate;
    QTimer *m_kill;
    qint64 m_pid = 0;
    bool m_running = false;
    bool m_active = false;
};
