#include "serviceopenvpnprocess.h"

#include "tunnelserviceclient.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

const char kCompleted[] = "Initialization Sequence Completed";
constexpr qint64 kCompletionWaitMs = 2000;
// The service ends OpenVPN within a second of being asked (SIGTERM, then SIGKILL).
constexpr int kStopAnswerMs = 2000;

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
    default:
        return QObject::tr("The VPN service refused the connection. Please reinstall the program or contact support.");
    }
}

QString serviceMissingMessage()
{
    return QObject::tr("The VPN service is not running. Ask your administrator to install the program's package or "
                       "to run: sudo systemctl enable --now marvessa-vpn-service.socket");
}

QString valueAfter(const QStringList &arguments, const QString &option, int offset = 1)
{
    const int at = arguments.indexOf(option);
    return at >= 0 && at + offset < arguments.size() ? arguments.at(at + offset) : QString();
}

} // namespace

ServiceOpenVpnProcess::ServiceOpenVpnProcess(QObject *parent)
    : OpenVpnProcess(parent)
    , m_client(new TunnelServiceClient(this))
{
    connect(m_client, &TunnelServiceClient::started, this, [this](qint64 pid) { reportStarted(pid); });
    connect(m_client, &TunnelServiceClient::outputLine, this, [this](const QString &line) {
        if (line.contains(QLatin1String(kCompleted)))
            ++m_completions;
        reportOutput(line.toLocal8Bit());
    });
    connect(m_client, &TunnelServiceClient::finished, this, [this](int exitCode) { reportFinished(exitCode); });
    connect(m_client, &TunnelServiceClient::refused, this,
            [this](TunnelProtocol::Refusal refusal, const QString &detail) {
                qCritical().noquote() << "Tunnel Service Refused:" << TunnelProtocol::refusalName(refusal) << detail;
                reportRefused(messageFor(refusal));
                reportFailedToStart(detail);
            });
    connect(m_client, &TunnelServiceClient::unavailable, this, [this](const QString &error) {
        qCritical() << "Tunnel Service Unavailable:" << error;
        reportRefused(serviceMissingMessage());
        reportFailedToStart(error);
    });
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

void ServiceOpenVpnProcess::start(const QString &, const QStringList &arguments)
{
    // The service runs its own OpenVPN with its own command line: it needs
    // the configuration's text and where our management listener is.
    QFile config(valueAfter(arguments, QStringLiteral("--config")));
    if (!config.open(QIODevice::ReadOnly)) {
        reportFailedToStart(config.errorString());
        return;
    }
    m_client->start(QString::fromLocal8Bit(config.readAll()), valueAfter(arguments, QStringLiteral("--management")));
}

void ServiceOpenVpnProcess::readPendingOutput()
{
    // OpenVPN reports each connection in its output just before it tells the
    // management channel; the service relays that line once it has applied
    // the tunnel's DNS. Wait for it, briefly, so that Connected is usable.
    ++m_connections;
    QElapsedTimer timer;
    timer.start();
    while (m_completions < m_connections && timer.elapsed() < kCompletionWaitMs
           && m_client->waitForMore(int(kCompletionWaitMs - timer.elapsed()))) {
    }
}

void ServiceOpenVpnProcess::kill()
{
    m_client->stop();
    // A service that does not answer must not keep Quit waiting: dropping the
    // connection makes it end OpenVPN all the same.
    QTimer::singleShot(kStopAnswerMs, this, [this] {
        if (!isRunning())
            return;
        qWarning() << "Tunnel Service Unavailable: no answer to the stop request";
        m_client->disconnect(this);
        m_client->abort();
        reportFinished(-1);
    });
}
