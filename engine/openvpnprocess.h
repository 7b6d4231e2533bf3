#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

// Where OpenVPN runs: one OpenVPN process for one connection attempt. The
// runner talks to this interface only; which implementation starts the
// process (a child of ours, or a privileged helper acting for us) is chosen
// once for the whole program through setFactory().
//
// An implementation calls reportStarted() or reportFailedToStart() once per
// start(), then reportOutput() per line of OpenVPN's merged output and
// reportFinished() once when the process has ended. Destroying the object
// ends a still running process.
class OpenVpnProcess : public QObject
{
    Q_OBJECT

public:
    using Factory = std::function<OpenVpnProcess *(QObject *parent)>;

    // How long waitUntilNoneRunning() lets an OpenVPN end by itself before
    // killing it.
    static constexpr int kEndTimeoutMs = 5000;

    // A process of the chosen implementation; by default a local child process.
    static OpenVpnProcess *create(QObject *parent);
    // Chooses the implementation for every later create(); empty restores the default.
    static void setFactory(Factory factory);

    // OpenVPN's command line for one attempt: its configuration file and the
    // management address (host and port, or a Unix socket path and "unix").
    static QStringList arguments(const QString &configPath, const QString &managementHost,
                                 const QString &managementPort);

    // OpenVPN processes of ours that have started and not ended yet.
    static int running();
    // Calls `then` once no OpenVPN process of ours runs (queued, never from
    // inside this call); one still running after kEndTimeoutMs is killed.
    // Nothing is called if `context` is destroyed first.
    static void waitUntilNoneRunning(QObject *context, std::function<void()> then);

    ~OpenVpnProcess() override;

    // Starts OpenVPN with these arguments. `program` is the OpenVPN to run
    // when the implementation starts it itself.
    virtual void start(const QString &program, const QStringList &arguments) = 0;
    virtual void kill() = 0;
    // Reports at once the output OpenVPN has written so far: a management
    // notification must not be acted on before the lines written ahead of it.
    virtual void readPendingOutput() {}

    bool isRunning() const { return m_running; }
    qint64 pid() const { return m_pid; }

signals:
    void started();
    void failedToStart(const QString &error);
    void outputLine(const QByteArray &line);
    void finished(int exitCode);

protected:
    explicit OpenVpnProcess(QObject *parent);

    void reportStarted(qint64 pid);
    void reportFailedToStart(const QString &error);
    void reportOutput(const QByteArray &line);
    void reportFinished(int exitCode);

private:
    void forget();

    qint64 m_pid = 0;
    bool m_running = false;
};
