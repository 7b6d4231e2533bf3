#pragma once

#include "openvpnchild.h"

#include <QObject>
#include <QStringList>

#include <functional>

// Where OpenVPN runs: one OpenVPN process for one connection attempt. The
// runner talks to this interface only; which implementation starts the
// process (a child of ours, or a privileged helper acting for us) is chosen
// once for the whole program through setFactory().
//
// An implementation calls reportStarted() or reportFailedToStart() once per
// start(), then reportOutput() per line of OpenVPN's merged output,
// reportReady() each time a tunnel is complete with its network applied, and
// reportFinished() once when the process has ended and the network is back.
// Destroying the object ends a still running process.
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

    // OpenVPN processes of ours that have started and not ended yet.
    static int running();
    // Calls `then` once no OpenVPN process of ours runs (queued, never from
    // inside this call); one still running after kEndTimeoutMs is killed.
    // Nothing is called if `context` is destroyed first.
    static void waitUntilNoneRunning(QObject *context, std::function<void()> then);

    ~OpenVpnProcess() override;

    // Readies what can fail at once ahead of the start (the configuration
    // file of a local child); false with the line to log.
    virtual bool prepare(const OpenVpnLaunch &launch, QString *problem);
    // Starts OpenVPN; `launch.program` is the OpenVPN to run when the
    // implementation starts it itself.
    virtual void start(const OpenVpnLaunch &launch) = 0;
    // OpenVPN has read its configuration (it talks to us): the file may go.
    virtual void configRead() {}
    // Ends OpenVPN once its management peer has gone: the tunnel's DNS goes
    // at once, OpenVPN gets time to say goodbye to its server.
    // `anotherFollows`: the user switches servers and a new tunnel starts at
    // once; where a firewall block holds, it stays across the gap.
    virtual void stop(bool anotherFollows = false) = 0;
    virtual void kill() = 0;

    bool isRunning() const { return m_running; }

    // What the user is told when a tunnel is ended because its routes
    // overlap another tunnel's or could not be added.
    static QString routesRefusedMessage();
    qint64 pid() const { return m_pid; }

signals:
    void started();
    // `problem` is the line to log: what failed and why.
    void failedToStart(const QString &problem);
    // The user must be told why this attempt cannot start (before
    // failedToStart) or why a started one is being ended (before finished).
    void refused(const QString &message);
    void outputLine(const QByteArray &line);
    // A tunnel is complete and its network (DNS) in place.
    void tunnelReady();
    void finished(int exitCode);

protected:
    explicit OpenVpnProcess(QObject *parent);

    void reportStarted(qint64 pid);
    void reportFailedToStart(const QString &problem);
    void reportRefused(const QString &message);
    void reportOutput(const QByteArray &line);
    void reportReady();
    void reportFinished(int exitCode);

private:
    void forget();

    qint64 m_pid = 0;
    bool m_running = false;
};
