#include "openvpnprocess.h"

#ifdef Q_OS_LINUX
#include "changejournal.h"
#endif

#include <QDebug>
#include <QFileInfo>
#include <QSet>
#include <QTimer>

namespace {

// OpenVPN as our own child process.
class LocalOpenVpnProcess : public OpenVpnProcess
{
public:
    explicit LocalOpenVpnProcess(QObject *parent)
        : OpenVpnProcess(parent)
        , m_child(new OpenVpnChild(this))
    {
        QObject::connect(m_child, &OpenVpnChild::started, this, [this](qint64 pid) { reportStarted(pid); });
        QObject::connect(m_child, &OpenVpnChild::failedToStart, this,
                         [this](const QString &error) { reportFailedToStart(error); });
        QObject::connect(m_child, &OpenVpnChild::outputLine, this, [this](const QByteArray &line) { reportOutput(line); });
        QObject::connect(m_child, &OpenVpnChild::tunnelReady, this, [this] { reportReady(); });
        QObject::connect(m_child, &OpenVpnChild::refused, this, [this](const QString &reason) {
            qCritical().noquote() << "Tunnel Refused:" << reason;
            reportRefused(routesRefusedMessage());
        });
        QObject::connect(m_child, &OpenVpnChild::finished, this, [this](int exitCode) { reportFinished(exitCode); });
    }

    bool prepare(const OpenVpnLaunch &launch, QString *problem) override
    {
        return m_child->writeConfig(launch, problem);
    }
    void start(const OpenVpnLaunch &launch) override
    {
#ifdef Q_OS_LINUX
        // As root, the tunnel's changes go into the service's journal: an
        // earlier run that died with a tunnel up is undone here, or by the
        // service at its next start. Only where that journal exists (the
        // package makes it), or where MARVESSA_STATE_DIR names another.
        OpenVpnLaunch recorded = launch;
        const QString folder = qEnvironmentVariable("MARVESSA_STATE_DIR", QStringLiteral("/var/lib/marvessa-vpn-service"));
        if (qEnvironmentVariableIsSet("MARVESSA_STATE_DIR") || QFileInfo(folder).isDir()) {
            recorded.journalFolder = folder;
            netconfig::ChangeJournal::recover(folder);
        }
        m_child->start(recorded);
#else
        m_child->start(launch);
#endif
    }
    void configRead() override { m_child->removeConfig(); }
    // OpenVPN ends by itself once its management peer has gone; a signal
    // follows only if it has not within the time any end is given.
    void stop(bool) override { m_child->stop(kEndTimeoutMs); }
    void kill() override { m_child->kill(); }

private:
    OpenVpnChild *m_child;
};

OpenVpnProcess::Factory &factory()
{
    static OpenVpnProcess::Factory chosen;
    return chosen;
}

// Never destroyed: the controller and its runners go at static destruction,
// in no order relative to these.
QSet<OpenVpnProcess *> &live()
{
    static auto *processes = new QSet<OpenVpnProcess *>;
    return *processes;
}

// Tells every waiter when an OpenVPN process has ended.
class EndNotifier : public QObject
{
    Q_OBJECT
public:
    static EndNotifier &instance()
    {
        static auto *notifier = new EndNotifier;
        return *notifier;
    }
signals:
    void ended();
};

// Calls its function once no OpenVPN process of ours runs, killing those that
// outstay the deadline; lives as a child of the caller's context.
class EndWaiter : public QObject
{
public:
    EndWaiter(QObject *context, std::function<void()> then)
        : QObject(context)
        , m_then(std::move(then))
    {
        QObject::connect(&EndNotifier::instance(), &EndNotifier::ended, this, &EndWaiter::check,
                         Qt::QueuedConnection);
        QObject::connect(&m_deadline, &QTimer::timeout, this, [] {
            const QSet<OpenVpnProcess *> processes = live();
            for (OpenVpnProcess *process : processes)
                process->kill();
        });
        m_deadline.setSingleShot(true);
        m_deadline.start(OpenVpnProcess::kEndTimeoutMs);
        QTimer::singleShot(0, this, &EndWaiter::check);
    }

private:
    void check()
    {
        if (!m_then || OpenVpnProcess::running() > 0)
            return;
        const std::function<void()> then = std::move(m_then);
        m_then = nullptr;
        m_deadline.stop();
        deleteLater();
        then();
    }

    std::function<void()> m_then;
    QTimer m_deadline;
};

} // namespace

OpenVpnProcess::OpenVpnProcess(QObject *parent)
    : QObject(parent)
{
}

OpenVpnProcess::~OpenVpnProcess()
{
    forget();
}

OpenVpnProcess *OpenVpnProcess::create(QObject *parent)
{
    if (factory())
        return factory()(parent);
    return new LocalOpenVpnProcess(parent);
}

void OpenVpnProcess::setFactory(Factory chosen)
{
    factory() = std::move(chosen);
}

int OpenVpnProcess::running()
{
    return live().size();
}

void OpenVpnProcess::waitUntilNoneRunning(QObject *context, std::function<void()> then)
{
    new EndWaiter(context, std::move(then));
}

void OpenVpnProcess::reportStarted(qint64 pid)
{
    m_pid = pid;
    m_running = true;
    live().insert(this);
    emit started();
}

bool OpenVpnProcess::prepare(const OpenVpnLaunch &, QString *)
{
    return true;
}

void OpenVpnProcess::reportFailedToStart(const QString &problem)
{
    emit failedToStart(problem);
}

QString OpenVpnProcess::routesRefusedMessage()
{
    return QObject::tr("This connection was ended: another VPN connection on this computer already sends the same "
                       "traffic through its server, or a route of this one could not be set up. Disconnect the other "
                       "connection (another user's too), then try again.");
}

void OpenVpnProcess::reportRefused(const QString &message)
{
    emit refused(message);
}

void OpenVpnProcess::reportOutput(const QByteArray &line)
{
    emit outputLine(line);
}

void OpenVpnProcess::reportReady()
{
    emit tunnelReady();
}

void OpenVpnProcess::reportFinished(int exitCode)
{
    forget();
    emit finished(exitCode);
}

void OpenVpnProcess::forget()
{
    m_running = false;
    if (live().remove(this))
        emit EndNotifier::instance().ended();
}

#include "openvpnprocess.moc"
