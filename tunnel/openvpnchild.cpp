#include "openvpnchild.h"

#include "boundprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>

#ifdef Q_OS_LINUX
#include "canonicalprofile.h"
#include "changejournal.h"
#include "firewallblock.h"
#include "openvpnevents.h"
#include "tunnelnetwork.h"
#endif

namespace {

#ifndef Q_OS_LINUX
// OpenVPN applies the tunnel's network itself here; this line ends its work.
const QByteArray kCompleted = "Initialization Sequence Completed";
#endif

bool writeAll(QTemporaryFile *file, QByteArray config, QString *problem)
{
#ifdef Q_OS_LINUX
    // OpenVPN reads only text we wrote from the options read (and, for the
    // service's callers, checked), never the profile's own bytes.
    QByteArray canonical;
    if (!CanonicalProfile::fromProfile(config, &canonical, problem))
        return false;
    config = canonical;
#endif
    if (file->write(config) == config.size() && file->flush())
        return true;
    *problem = QStringLiteral("Config File Write Error: Short write.");
    return false;
}

} // namespace

OpenVpnChild::OpenVpnChild(QObject *parent)
    : QObject(parent)
    , m_process(new BoundProcess(this))
    , m_terminate(new QTimer(this))
    , m_kill(new QTimer(this))
{
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    connect(m_process, &QProcess::started, this, [this] {
        m_running = true;
        m_pid = m_process->processId();
#ifdef Q_OS_LINUX
        m_events->setOpenVpnPid(m_pid);
#endif
        emit started(m_pid);
#ifdef Q_OS_LINUX
        // After the caller has heard of it: a synced write takes a while.
        if (m_journal)
            m_journal->openVpnStarted(m_pid);
#endif
    });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            fail(QStringLiteral("OpenVPN Process Error: \"%1\"").arg(m_process->errorString()));
    });
    connect(m_process, &QProcess::readyRead, this, &OpenVpnChild::readOutput);
    connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this](int code, QProcess::ExitStatus status) { processEnded(status == QProcess::NormalExit ? code : -1); });
    m_terminate->setSingleShot(true);
    m_kill->setSingleShot(true);
    connect(m_terminate, &QTimer::timeout, this, [this] {
        m_process->terminate();
        m_kill->start(kStopGraceMs);
    });
    connect(m_kill, &QTimer::timeout, m_process, &QProcess::kill);
}

OpenVpnChild::~OpenVpnChild()
{
    m_process->disconnect(this);
    // Killed rather than waited for: whoever destroys us must not stall.
    // The process object then only reaps it.
    if (m_process->state() != QProcess::NotRunning)
        m_process->kill();
    delete m_process;
    removeConfig();
    // The network, a child of ours, puts back what it can at once.
}

QStringList OpenVpnChild::arguments(const QString &configPath, const QString &managementAddress,
                                    const QString &managementPort)
{
    return {
        QStringLiteral("--config"), configPath,
        QStringLiteral("--verb"), QStringLiteral("3"),
        QStringLiteral("--management"), managementAddress, managementPort,
        QStringLiteral("--management-client"),
        QStringLiteral("--management-query-passwords"),
        QStringLiteral("--management-hold"),
        QStringLiteral("--suppress-timestamps"),
    };
}

bool OpenVpnChild::writeConfig(const OpenVpnLaunch &launch, QString *problem)
{
    removeConfig();
    const QString folder = launch.configFolder.isEmpty() ? QDir::tempPath() : launch.configFolder;
    m_config = new QTemporaryFile(folder + QLatin1Char('/') + QCoreApplication::applicationName()
                                      + QStringLiteral(".XXXXXX"),
                                  this);
    m_config->setAutoRemove(true);
    if (!m_config->open()) {
        *problem = QStringLiteral("Config File Write Error: \"%1\"").arg(m_config->errorString());
    } else if (!m_config->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        *problem = QStringLiteral("Config File Permissions Error: \"%1\"").arg(m_config->errorString());
    } else if (writeAll(m_config, launch.config, problem)) {
        m_config->close();
        return true;
    }
    removeConfig();
    return false;
}

void OpenVpnChild::start(const OpenVpnLaunch &launch)
{
    m_active = true;
    QString problem;
    if (!m_config && !writeConfig(launch, &problem)) {
        fail(problem);
        return;
    }
    // QProcess would tell only later, from the event loop.
    const QFileInfo program(launch.program);
    if (!program.isFile() || !program.isExecutable()) {
        fail(QStringLiteral("OpenVPN Process Error: \"%1\"")
                 .arg(program.exists() ? QStringLiteral("Permission denied")
                                       : QStringLiteral("No such file or directory")));
        return;
    }
    QStringList options = arguments(QDir::toNativeSeparators(m_config->fileName()), launch.managementAddress,
                                    launch.managementPort);
#ifdef Q_OS_LINUX
    // OpenVPN runs no program at all, only our plugin reports from inside it:
    // the DNS and routes it parsed are applied and undone from here, and its
    // log text decides nothing.
    m_network = new netconfig::TunnelNetwork(std::make_unique<netconfig::SystemDns>(), this);
    connect(m_network, &netconfig::TunnelNetwork::ready, this, &OpenVpnChild::tunnelReady);
    if (!launch.journalFolder.isEmpty()) {
        m_journal = std::make_shared<netconfig::ChangeJournal>(launch.journalFolder);
        m_network->setJournal(m_journal);
    }
    connect(m_network, &netconfig::TunnelNetwork::refused, this, [this](const QString &reason) {
        // The plugin's report unanswered and its channel closed stop OpenVPN
        // at --up; after --route-up it is ended as by a stop.
        if (m_events)
            m_events->deleteLater();
        m_events = nullptr;
        emit refused(reason);
        stop();
    });
    m_events = new OpenVpnEvents(
        [network = m_network](const QByteArray &environment, std::function<void()> answer) {
            network->handleEvent(environment, std::move(answer));
        },
        this);
    if (!m_events->listen(QFileInfo(m_config->fileName()).absolutePath(), &problem)) {
        fail(problem);
        return;
    }
    options << m_events->openVpnOptions();
    // Its own packets carry the mark the firewall block lets through.
    options << QStringLiteral("--mark") << QString::number(netconfig::FirewallBlock::kOpenVpnMark);
#else
    options << QStringLiteral("--script-security") << QStringLiteral("1");
#endif
    m_process->start(launch.program, options, QIODevice::ReadOnly);
}

void OpenVpnChild::removeConfig()
{
    delete m_config; // takes the file with it
    m_config = nullptr;
}

void OpenVpnChild::fail(const QString &problem)
{
    m_active = false;
    removeConfig();
#ifdef Q_OS_LINUX
    delete m_events;
    m_events = nullptr;
#endif
    emit failedToStart(problem);
}

void OpenVpnChild::readOutput()
{
    while (m_process->canReadLine()) {
        const QByteArray line = m_process->readLine();
        // OpenVPN has read its configuration before it says anything.
        removeConfig();
        emit outputLine(line);
#ifndef Q_OS_LINUX
        if (line.trimmed() == kCompleted)
            emit tunnelReady();
#endif
    }
}

void OpenVpnChild::stop(int terminateAfterMs)
{
    if (!m_running || m_terminate->isActive() || m_kill->isActive())
        return;
#ifdef Q_OS_LINUX
    m_network->releaseDns();
#endif
    m_terminate->start(terminateAfterMs);
}

void OpenVpnChild::kill()
{
    if (m_running)
        m_process->kill();
}

void OpenVpnChild::processEnded(int exitCode)
{
    readOutput();
    // A last line without its line break.
    const QByteArray rest = m_process->readAll();
    if (!rest.isEmpty())
        emit outputLine(rest);
    m_running = false;
    m_terminate->stop();
    m_kill->stop();
    removeConfig();
#ifdef Q_OS_LINUX
    // No process is left to report: the socket and its folder go.
    if (m_events)
        m_events->deleteLater();
    m_events = nullptr;
    // Before anyone hears of the end: the next OpenVPN must find the network
    // as it was.
    connect(m_network, &netconfig::TunnelNetwork::restored, this, [this, exitCode] {
        m_active = false;
        emit finished(exitCode);
    });
    m_network->processEnded();
#else
    m_active = false;
    emit finished(exitCode);
#endif
}

bool OpenVpnChild::holdsBlock() const
{
#ifdef Q_OS_LINUX
    return m_network && netconfig::FirewallBlock::instance().isHeldBy(m_network);
#else
    return false;
#endif
}
