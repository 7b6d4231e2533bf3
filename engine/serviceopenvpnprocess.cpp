#include "serviceopenvpnprocess.h"

#include "tunnelserviceclient.h"

#include <QDebug>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

// The service ends OpenVPN within its stop grace of being asked.
constexpr int kStopAnswerMs = OpenVpnChild::kStopGraceMs + 2000;

// What the user is told, by cause; the log says the details.
QString messageFor(TunnelProtocol::Refusal refusal)
{
    switch (refusal) {
    case TunnelProtocol::Refusal::Caller:
        return QObject::tr("Your account may not start VPN connections on this computer. Ask your administrator to "
                           "add it to the group netdev (sudo adduser <your name> netdev), then log out and in again.");
    case TunnelProtocol::Refusal::Option:
        return QObject::tr("This server's configuration contains a setting that is not allowed on this computer. "
                           "Please contact support.");
    case TunnelProtocol::Refusal::Routes:
        return OpenVpnProcess::routesRefusedMessage();
    case TunnelProtocol::Refusal::Limit:
        return QObject::tr("A VPN connection of your account is still running, or the VPN service is busy. Please "
                           "try again in a moment.");
    default:
        return QObject::tr("The VPN service refused the connection. Please reinstall the program or contact support.");
    }
}

QString serviceMissingMessage()
{
    return QObject::tr("The VPN service is not running. Ask your administrator to install the program's package or "
                       "to run: sudo systemctl enable --now marvessa-vpn-service.socket");
}

QString startFailedMessage()
{
    return QObject::tr("OpenVPN could not be started on this computer. The VPN service's log says why "
                       "(journalctl -u marvessa-vpn-service). Please reinstall the program or contact support.");
}

} // namespace

ServiceOpenVpnProcess::ServiceOpenVpnProcess(QObject *parent)
    : OpenVpnProcess(parent)
    , m_client(new TunnelServiceClient(this))
{
    connect(m_client, &TunnelServiceClient::started, this, [this](qint64 pid) { reportStarted(pid); });
    connect(m_client, &TunnelServiceClient::outputLine, this,
            [this](const QString &line) { reportOutput(line.toUtf8()); });
    connect(m_client, &TunnelServiceClient::ready, this, [this] { reportReady(); });
    connect(m_client, &TunnelServiceClient::finished, this, [this](int exitCode) { reportFinished(exitCode); });
    connect(m_client, &TunnelServiceClient::refused, this,
            [this](TunnelProtocol::Refusal refusal, const QString &detail) {
                qCritical().noquote() << "Tunnel Service Refused:" << TunnelProtocol::refusalName(refusal) << detail;
                if (isRunning())
                    reportRefused(messageFor(refusal));
                else
                    failBeforeStart(messageFor(refusal), detail);
            });
    connect(m_client, &TunnelServiceClient::unavailable, this, [this](const QString &error) {
        qCritical() << "Tunnel Service Unavailable:" << error;
        failBeforeStart(serviceMissingMessage(), error);
    });
    connect(m_client, &TunnelServiceClient::startFailed, this, [this](const QString &error) {
        qCritical().noquote() << "Tunnel Service Start Failed:" << error;
        failBeforeStart(startFailedMessage(), error);
    });
}

void ServiceOpenVpnProcess::failBeforeStart(const QString &message, const QString &error)
{
    // The user's box first, then the end of the attempt.
    reportRefused(message);
    reportFailedToStart(QStringLiteral("OpenVPN Process Error: \"%1\"").arg(error));
}

ServiceOpenVpnProcess::~ServiceOpenVpnProcess()
{
    // Closing the connection makes the service end a still running OpenVPN.
    m_client->disconnect(this);
    m_client->abort();
}

void ServiceOpenVpnProcess::useWhenUnprivileged()
{
#ifdef Q_OS_LINUX
    if (::geteuid() != 0)
        setFactory([](QObject *parent) { return new ServiceOpenVpnProcess(parent); });
#endif
}

void ServiceOpenVpnProcess::start(const OpenVpnLaunch &launch)
{
    // The service runs its own OpenVPN with its own command line: it needs
    // the configuration's text and where our management listener is.
    m_client->start(QString::fromUtf8(launch.config), launch.managementAddress);
}

void ServiceOpenVpnProcess::stop(bool anotherFollows)
{
    if (!isRunning() || m_stopping)
        return;
    m_stopping = true;
    m_client->stop(anotherFollows);
    // A service that does not answer must not keep Quit waiting.
    QTimer::singleShot(kStopAnswerMs, this, [this] {
        if (isRunning())
            kill();
    });
}

void ServiceOpenVpnProcess::kill()
{
    if (!isRunning())
        return;
    // Dropping the connection makes the service end OpenVPN all the same.
    qWarning() << "Tunnel Service Unavailable: no answer to the stop request";
    m_client->disconnect(this);
    m_client->abort();
    reportFinished(-1);
}
