#include "tunnelsession.h"

#include "blockgrace.h"
#include "openvpnchild.h"
#include "profilecheck.h"
#include "servicelog.h"

#include <QDebug>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTimer>

namespace {

// How long a refused caller may take to read the answer.
constexpr int kRefusalLingerMs = 1000;
// A caller that says nothing does not keep its session.
constexpr int kRequestTimeoutMs = 10000;
// The only command after the request is a short stop.
constexpr int kMaxCommandBytes = 4096;
constexpr qint64 kRestartWindowMs = 60000;

// OpenVPN's line for each restart, e.g.
// "SIGUSR1[connection failed(soft),connection-failed] received, process restarting".
bool isRestartLine(const QByteArray &line)
{
    return line.startsWith("SIG") && line.contains("] received, process restarting");
}

QString tunnelRefusal(CallerBudget::Tunnel verdict)
{
    return verdict == CallerBudget::Tunnel::UserHasOne ? QStringLiteral("a tunnel of this user runs")
                                                       : QStringLiteral("too many tunnels");
}

} // namespace

TunnelSession::TunnelSession(QLocalSocket *socket, const PeerCredentials &peer, const ServiceSettings &settings,
                             CallerBudget *budget, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_settings(settings)
    , m_peer(peer)
    , m_budget(budget)
{
    m_socket->setParent(this);
    m_clock.start();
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
    setUnfinished(0);
    returnTunnel();
    m_budget->returnConnection(m_peer.uid);
    // Only reached with OpenVPN still running when the service itself ends
    // at once; the child kills it and puts back what it can.
    if (m_openvpn)
        m_openvpn->disconnect(this);
}

bool TunnelSession::setUnfinished(qint64 bytes)
{
    if (bytes > m_unfinished && !m_budget->takeUnfinished(bytes - m_unfinished))
        return false;
    if (bytes < m_unfinished)
        m_budget->returnUnfinished(m_unfinished - bytes);
    m_unfinished = bytes;
    return true;
}

void TunnelSession::returnTunnel()
{
    if (m_holdsTunnel)
        m_budget->returnTunnel(m_peer.uid);
    m_holdsTunnel = false;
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
        if (m_buffer.size() > TunnelProtocol::kMaxLineBytes) {
            refuse(TunnelProtocol::Refusal::Request, QStringLiteral("request too large"));
        } else if (!setUnfinished(m_buffer.size())) {
            // Many callers' half-sent requests together must not fill the memory.
            log(QtWarningMsg, QStringLiteral("Request Refused: unfinished requests at the service's cap, uid %1")
                                  .arg(m_peer.uid));
            refuse(TunnelProtocol::Refusal::Limit, QStringLiteral("service busy"));
        }
        return;
    }
    m_requestSeen = true;
    setUnfinished(0);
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
        if (command.value(QLatin1String("stop")).toBool()) {
            // The program ends this tunnel to start another at once.
            m_switching = command.value(QLatin1String("switching")).toBool();
            stopOpenVpn();
        }
    }
    if (m_buffer.size() > kMaxCommandBytes)
        m_buffer.clear();
}

void TunnelSession::handle(const QByteArray &line)
{
    const QJsonObject request = TunnelProtocol::parse(line);
    if (!request.value(QLatin1String("config")).isString() || !request.value(QLatin1String("management")).isString()) {
        log(QtWarningMsg, QStringLiteral("Request Refused: malformed, uid %1").arg(m_peer.uid));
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
            log(QtWarningMsg, QStringLiteral("Option Refused: %1 (line %2: %3), uid %4")
                                  .arg(ServiceLog::escaped(verdict.option)).arg(verdict.line).arg(verdict.reason)
                                  .arg(m_peer.uid));
            refuse(TunnelProtocol::Refusal::Option, detail);
            return;
        }
    }
    const CallerBudget::Tunnel verdict = m_budget->takeTunnel(m_peer.uid);
    if (verdict != CallerBudget::Tunnel::Granted) {
        log(QtWarningMsg, QStringLiteral("Request Refused: %1, uid %2").arg(tunnelRefusal(verdict)).arg(m_peer.uid));
        refuse(TunnelProtocol::Refusal::Limit, tunnelRefusal(verdict));
        return;
    }
    m_holdsTunnel = true;
    // OpenVPN gets the very socket checked here. The reason stays in the
    // log: it would tell the caller about paths it may not see.
    const QString pinProblem = m_management.pin(management, m_peer.uid);
    if (!pinProblem.isEmpty()) {
        log(QtWarningMsg, QStringLiteral("Management Socket Refused: %1: %2 (uid %3)")
                              .arg(ServiceLog::escaped(management), pinProblem).arg(m_peer.uid));
        refuse(TunnelProtocol::Refusal::Management, QStringLiteral("management socket not usable"));
        return;
    }
    startOpenVpn(config, m_management.path());
}

void TunnelSession::refuse(TunnelProtocol::Refusal refusal, const QString &detail)
{
    send(TunnelProtocol::refused(refusal, detail));
    if (m_requestSeen) {
        finish();
        return;
    }
    // A caller refused before its request was read may still be writing it:
    // closing now would break its write and lose our answer. Its bytes are
    // dropped until it has read the answer and gone, for a second at most.
    disconnect(m_socket, nullptr, this, nullptr);
    connect(m_socket, &QLocalSocket::readyRead, this, [this] { m_socket->readAll(); });
    connect(m_socket, &QLocalSocket::disconnected, this, &TunnelSession::finish);
    QTimer::singleShot(kRefusalLingerMs, this, &TunnelSession::finish);
    m_socket->readAll();
}

void TunnelSession::startOpenVpn(const QByteArray &config, const QString &managementPath)
{
    m_openvpn = new OpenVpnChild(this);
    connect(m_openvpn, &OpenVpnChild::started, this, [this](qint64 pid) {
        m_pid = pid;
        log(QtInfoMsg, QStringLiteral("OpenVPN Started: pid %1 for uid %2").arg(m_pid).arg(m_peer.uid));
        send(TunnelProtocol::started(m_pid));
        if (m_socket->state() != QLocalSocket::ConnectedState)
            stopOpenVpn(); // the caller left while it started
        else
            readCommands(); // a stop may have come with the request
    });
    connect(m_openvpn, &OpenVpnChild::failedToStart, this, [this](const QString &problem) {
        log(QtCriticalMsg, problem);
        send(TunnelProtocol::failed(problem));
        m_management.release();
        returnTunnel();
        finish();
    });
    connect(m_openvpn, &OpenVpnChild::outputLine, this, [this](const QByteArray &line) {
        send(TunnelProtocol::output(QString::fromUtf8(line.trimmed())));
        countRestart(line);
    });
    connect(m_openvpn, &OpenVpnChild::tunnelReady, this, [this] {
        // An earlier tunnel's block has bridged the switch.
        BlockGrace::release(m_peer.uid);
        send(TunnelProtocol::ready());
    });
    connect(m_openvpn, &OpenVpnChild::refused, this, [this](const QString &reason) {
        log(QtWarningMsg, QStringLiteral("Tunnel Refused: %1, pid %2 of uid %3").arg(reason).arg(m_pid).arg(m_peer.uid));
        send(TunnelProtocol::refused(TunnelProtocol::Refusal::Routes, reason));
    });
    connect(m_openvpn, &OpenVpnChild::finished, this, &TunnelSession::processEnded);

    OpenVpnLaunch launch;
    launch.program = m_settings.openvpn;
    launch.config = config;
    launch.managementAddress = managementPath;
    launch.configFolder = m_settings.runtimeDir;
    launch.journalFolder = m_settings.stateDir;
    m_openvpn->start(launch);
}

void TunnelSession::processEnded(int exitCode)
{
    // The network is back by now: the caller's next tunnel finds it as it was.
    log(QtInfoMsg, QStringLiteral("OpenVPN Ended: pid %1 exit %2").arg(m_pid).arg(exitCode));
    if (m_openvpn->holdsBlock())
        BlockGrace::keep(m_peer.uid, m_switching ? BlockGrace::kSwitchMs : BlockGrace::kEndMs);
    m_management.release();
    returnTunnel();
    send(TunnelProtocol::exited(exitCode));
    finish();
}

void TunnelSession::countRestart(const QByteArray &line)
{
    // Released from its hold at once, OpenVPN restarts without pause (over
    // 20 times a second against a closed port), each time as root.
    if (!isRestartLine(line))
        return;
    const qint64 now = m_clock.elapsed();
    m_restarts.append(now);
    while (now - m_restarts.first() > kRestartWindowMs)
        m_restarts.removeFirst();
    if (m_restarts.size() > m_budget->limits().restartsPerMinute)
        endTunnel(QStringLiteral("%1 restarts within a minute").arg(m_restarts.size()));
}

void TunnelSession::endTunnel(const QString &why)
{
    // Lines keep coming while OpenVPN ends: the reason is logged once.
    if (!stopOpenVpn() || m_ending)
        return;
    m_ending = true;
    log(QtWarningMsg, QStringLiteral("Tunnel Ended: %1, pid %2 of uid %3").arg(why).arg(m_pid).arg(m_peer.uid));
}

void TunnelSession::log(QtMsgType type, const QString &text)
{
    // A member may cause lines at will (a request a millisecond): each uid
    // gets its share a minute, and the next line after it says how many
    // were held back.
    int heldBack = 0;
    if (!m_budget->mayLog(m_peer.uid, &heldBack))
        return;
    const QString line = text + LogThrottle::note(heldBack);
    switch (type) {
    case QtInfoMsg:
        qInfo().noquote() << line;
        break;
    case QtCriticalMsg:
        qCritical().noquote() << line;
        break;
    default:
        qWarning().noquote() << line;
    }
}

bool TunnelSession::isRunning() const
{
    return m_openvpn && m_openvpn->isActive();
}

void TunnelSession::callerGone()
{
    if (!isRunning()) {
        finish();
        return;
    }
    log(QtInfoMsg, QStringLiteral("Caller Gone: ending OpenVPN pid %1").arg(m_pid));
    stopOpenVpn();
}

bool TunnelSession::stopOpenVpn()
{
    if (!m_openvpn || !m_openvpn->isRunning())
        return false;
    m_openvpn->stop();
    return true;
}

void TunnelSession::finish()
{
    if (m_socket->state() == QLocalSocket::ConnectedState) {
        m_socket->flush();
        m_socket->disconnectFromServer();
    }
    // A session whose OpenVPN still runs (or still ends) stays until finished().
    if (!isRunning())
        deleteLater();
}

void TunnelSession::send(const QByteArray &line)
{
    if (m_socket->state() != QLocalSocket::ConnectedState)
        return;
    m_socket->write(line);
    if (m_socket->bytesToWrite() > m_budget->limits().outputBytes) {
        // A caller that does not read would make us keep its output forever.
        endTunnel(QStringLiteral("caller does not read its output"));
        m_socket->abort();
    }
}
