#include "openvpnprocess.h"

#include <QProcess>
#include <QSet>
#include <QTimer>

#ifdef Q_OS_LINUX
#include "tunnelnetwork.h"
#endif

namespace {

// OpenVPN as our own child process.
class LocalOpenVpnProcess : public OpenVpnProcess
{
public:
    explicit LocalOpenVpnProcess(QObject *parent)
        : OpenVpnProcess(parent)
        , m_process(new QProcess(this))
    {
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
                         [this](int exitCode, QProcess::ExitStatus) {
#ifdef Q_OS_LINUX
                             // Before anyone hears of the end: the next OpenVPN
                             // must find the network as it was.
                             m_network.processEnded();
#endif
                             reportFinished(exitCode);
                         });
        QObject::connect(m_process, &QProcess::readyRead, this, [this] {
            while (m_process->canReadLine()) {
                const QByteArray line = m_process->readLine();
#ifdef Q_OS_LINUX
                m_network.addOutputLine(line);
#endif
                reportOutput(line);
            }
        });
    }

    ~LocalOpenVpnProcess() override
    {
        m_process->disconnect(this);
        m_process->close(); // kills a still running OpenVPN and waits for it
        // m_network, destroyed next, puts the DNS and routes back.
    }

    void start(const QString &program, const QStringList &arguments) override
    {
        // The child's standard input is not used.
        m_process->start(program, arguments, QIODevice::ReadOnly);
        if (m_process->waitForStarted(-1))
            reportStarted(m_process->processId());
        else
            reportFailedToStart(m_process->errorString());
    }

    void kill() override { m_process->kill(); }

    void readPendingOutput() override
    {
        if (m_process->state() == QProcess::Running)
            m_process->waitForReadyRead(0);
    }

private:
    QProcess *m_process;
#ifdef Q_OS_LINUX
    // OpenVPN runs no script of its own (--script-security 1): the DNS servers
    // it was pushed are applied from its output, and undone when it ends.
    netconfig::TunnelNetwork m_network;
#endif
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

QStringList OpenVpnProcess::arguments(const QString &configPath, const QString &managementHost,
                                      const QString &managementPort)
{
    return {
        QStringLiteral("--config"), configPath,
        QStringLiteral("--verb"), QStringLiteral("3"),
        QStringLiteral("--management"), managementHost, managementPort,
        QStringLiteral("--management-client"),
        QStringLiteral("--management-query-passwords"),
        QStringLiteral("--management-hold"),
        QStringLiteral("--suppress-timestamps"),
        QStringLiteral("--script-security"), QStringLiteral("1"),
    };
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

void OpenVpnProcess::reportFailedToStart(const QString &error)
{
    emit failedToStart(error);
}

void OpenVpnProcess::reportOutput(const QByteArray &line)
{
    emit outputLine(line);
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
