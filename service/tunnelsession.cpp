#include "tunnelsession.h"

#include "linuxprofile.h"
#include "openvpnprocess.h"
#include "profilecheck.h"
#include "tunnelnetwork.h"

#include <QDebug>
#include <QDir>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>

namespace {

// How long OpenVPN may take to end on SIGTERM once its caller has gone.
constexpr int kTerminateGraceMs = 1000;
// A caller that says nothing does not keep its session.
constexpr int kRequestTimeoutMs = 10000;

} // namespace

TunnelSession::TunnelSession(QLocalSocket *socket, const ServiceSettings &settings, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_settings(settings)
{
    m_socket->setParent(this);
    if (!PeerCredentials::read(int(m_socket->socketDescriptor()), &m_peer)) {
        qWarning() << "Caller Refused: no peer credentials";
        refuse(TunnelProtocol::Refusal::Caller, QStringLiteral("no peer credentials"));
        return;
    }
    if (!CallerCheck::mayUseService(m_peer, m_settings.group)) {
        qWarning().noquote() << QStringLiteral("Caller Refused: uid %1 (pid %2) is not root and not in group %3")
                                    .arg(m_peer.uid).arg(m_peer.pid).arg(m_settings.groupName);
        refuse(TunnelProtocol::Refusal::Caller,
               QStringLiteral("uid %1 is not in group %2").arg(m_peer.uid).arg(m_settings.groupName));
        return;
    }
    connect(m_socket, &QLocalSocket::readyRead, this, &TunnelSession::readRequest);
    connect(m_socket, &QLocalSocket::disconnected, this, &TunnelSession::callerGone);
    QTimer::singleShot(kRequestTimeoutMs, this, [this] {
        if (!m_requestSeen)
            refuse(TunnelProtocol::Refusal::Request, QStringLiteral("no request"));
    });
    readRequest();
}

TunnelSession::~TunnelSession()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->disconnect(this);
        m_process->terminate();
        if (!m_process->waitForFinished(kTerminateGraceMs)) {
            m_process->kill();
            m_process->waitForFinished(kTerminateGraceMs);
        }
    }
    m_network.reset(); // puts DNS and routes back
    removeConfig();
}

void TunnelSession::readRequest()
{
    if (m_requestSeen) {
        readCommands();
        return;
    }
    m_buffer += m_socket->readAll();
    const int end = m_buffer.indexOf('\n');
    if (end < 0) {
        if (m_buffer.size() > TunnelProtocol::kMaxLineBytes)
            refuse(TunnelProtocol::Refusal::Request, QStringLiteral("request too large"));
        return;
    }
    m_requestSeen = true;
    const QByteArray line = m_buffer.left(end);
    m_buffer.remove(0, end + 1);
    handle(line);
}

void TunnelSession::readCommands()
{
    // After the request the caller may only ask to stop; anything else is
    // dropped, and so is a line that grows without end.
    m_buffer += m_socket->readAll();
    int end;
    while ((end = m_buffer.indexOf('\n')) >= 0) {
        const QJsonObject command = TunnelProtocol::parse(m_buffer.left(end));
        m_buffer.remove(0, end + 1);
        if (command.value(QLatin1String("stop")).toBool())
            stopOpenVpn();
    }
    if (m_buffer.size() > TunnelProtocol::kMaxLineBytes)
        m_buffer.clear();
}

void TunnelSession::handle(const QByteArray &line)
{
    const QJsonObject request = TunnelProtocol::parse(line);
    if (!request.value(QLatin1String("config")).isString() || !request.value(QLatin1String("management")).isString()) {
        qWarning() << "Request Refused: malformed, uid" << m_peer.uid;
        refuse(TunnelProtocol::Refusal::Request, QStringLiteral("malformed request"));
        return;
    }
    const QString management = request.value(QLatin1String("management")).toString();
    const QByteArray config = request.value(QLatin1String("config")).toString().toUtf8();
    // Root could run OpenVPN with any option anyway.
    if (!m_peer.isRoot()) {
        const ProfileVerdict verdict = ProfileCheck::check(config);
        if (!verdict.allowed) {
            const QString detail = QStringLiteral("%1 (line %2: %3)").arg(verdict.option).arg(verdict.line).arg(verdict.reason);
            qWarning().noquote() << QStringLiteral("Option Refused: %1, uid %2").arg(detail).arg(m_peer.uid);
            refuse(TunnelProtocol::Refusal::Option, detail);
            return;
        }
    }
    // OpenVPN gets the very socket checked here.
    const QString pinProblem = m_management.pin(management, m_peer.uid, m_settings.runtimeDir);
    if (!pinProblem.isEmpty()) {
        qWarning().noquote() << QStringLiteral("Management Socket Refused: %1: %2 (uid %3)")
                                    .arg(management, pinProblem).arg(m_peer.uid);
        refuse(TunnelProtocol::Refusal::Management, pinProblem);
        return;
    }
    // OpenVPN reads the Linux form of the profile.
    if (!writeConfig(LinuxProfile::forLinux(config)))
        return;
    startOpenVpn(m_management.path());
    if (m_process)
        readCommands(); // a stop may have come with the request
}

void TunnelSession::refuse(TunnelProtocol::Refusal refusal, const QString &detail)
{
    send(TunnelProtocol::refused(refusal, detail));
    finish();
}

bool TunnelSession::writeConfig(const QByteArray &config)
{
    m_config = new QTemporaryFile(QDir(m_settings.runtimeDir).filePath(QStringLiteral("config.XXXXXX")), this);
    if (!m_config->open() || !m_config->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || m_config->write(config) != config.size() || !m_config->flush()) {
        qCritical() << "Config File Write Error:" << m_config->errorString();
        send(TunnelProtocol::failed(QStringLiteral("Config File Write Error: ") + m_config->errorString()));
        removeConfig();
        finish();
        return false;
    }
    m_config->close();
    return true;
}

void TunnelSession::startOpenVpn(const QString &managementPath)
{
    m_process = new QProcess(this);
    // OpenVPN runs no script (--script-security 1): the DNS it was pushed is
    // applied from its output, and put back when it ends.
    m_network = std::make_unique<netconfig::TunnelNetwork>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setWorkingDirectory(m_settings.runtimeDir);
    connect(m_process, &QProcess::readyRead, this, &TunnelSession::relayOutput);
    connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this](int code, QProcess::ExitStatus status) { processEnded(status == QProcess::NormalExit ? code : -1); });
    // The same command line as the programs' own OpenVPN: its options come
    // after the configuration's and win over them.
    const QStringList arguments = OpenVpnProcess::arguments(m_config->fileName(), managementPath, QStringLiteral("unix"));
    m_process->start(m_settings.openvpn, arguments, QIODevice::ReadOnly);
    if (!m_process->waitForStarted(-1)) {
        qCritical() << "OpenVPN Process Error:" << m_process->errorString();
        send(TunnelProtocol::failed(QStringLiteral("OpenVPN Process Error: ") + m_process->errorString()));
        m_process->disconnect(this);
        removeConfig();
        finish();
        return;
    }
    m_pid = m_process->processId();
    qInfo().noquote() << QStringLiteral("OpenVPN Started: pid %1 for uid %2").arg(m_pid).arg(m_peer.uid);
    send(TunnelProtocol::started(m_pid));
}

void TunnelSession::relayOutput()
{
    while (m_process->canReadLine()) {
        const QByteArray line = m_process->readLine();
        // OpenVPN has read its configuration before it says anything: the
        // keys in it need not stay on disk.
        removeConfig();
        // The network first: a caller that has seen the line that completes
        // the tunnel may rely on its DNS.
        m_network->addOutputLine(line);
        send(TunnelProtocol::output(QString::fromLocal8Bit(line.trimmed())));
    }
}

void TunnelSession::processEnded(int exitCode)
{
    relayOutput();
    qInfo().noquote() << QStringLiteral("OpenVPN Ended: pid %1 exit %2").arg(m_pid).arg(exitCode);
    removeConfig();
    m_management.release();
    // Before the caller hears of the end: its next tunnel must find the
    // network as it was.
    m_network->processEnded();
    send(TunnelProtocol::exited(exitCode));
    finish();
}

void TunnelSession::callerGone()
{
    if (!m_process || m_process->state() == QProcess::NotRunning) {
        finish();
        return;
    }
    qInfo().noquote() << QStringLiteral("Caller Gone: ending OpenVPN pid %1").arg(m_pid);
    stopOpenVpn();
}

void TunnelSession::stopOpenVpn()
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    m_process->terminate();
    if (!m_killTimer) {
        m_killTimer = new QTimer(this);
        m_killTimer->setSingleShot(true);
        connect(m_killTimer, &QTimer::timeout, m_process, &QProcess::kill);
        m_killTimer->start(kTerminateGraceMs);
    }
}

void TunnelSession::finish()
{
    if (m_socket->state() == QLocalSocket::ConnectedState) {
        m_socket->flush();
        m_socket->disconnectFromServer();
    }
    if (!m_process || m_process->state() == QProcess::NotRunning)
        deleteLater();
}

void TunnelSession::removeConfig()
{
    if (!m_config)
        return;
    m_config->remove();
    m_config->deleteLater();
    m_config = nullptr;
}

void TunnelSession::send(const QByteArray &line)
{
    if (m_socket->state() == QLocalSocket::ConnectedState)
        m_socket->write(line);
}
