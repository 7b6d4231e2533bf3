/*
 * Connects to the tunnel service over a local socket, writes one request, then turns each line the
 * service sends into a signal. m_started is set by a pid reply. m_ended is set once, by an exit, a
 * failure, a refusal before the pid, a socket error before the pid, or a closed connection.
 * m_started decides whether the end is reported as finished() or unavailable(). Once m_ended is
 * set, readLines() reads nothing more, so no signal follows the final one.
 */
#include "tunnelserviceclient.h"

#include <QJsonObject>
#include <QLocalSocket>

namespace {

// Qt's own texts name its function and call a missing socket an "Invalid
// name"; a user or support reads these instead.
struct SocketProblem
{
    QLocalSocket::LocalSocketError error;
    const char *text; // %1: the socket's path
};
const SocketProblem kSocketProblems[] = {
    {QLocalSocket::ServerNotFoundError,
     "The tunnel service's socket %1 is missing: the service is not installed or not running"},
    {QLocalSocket::ConnectionRefusedError,
     "Nothing answers on the tunnel service's socket %1: the service is not running"},
    {QLocalSocket::SocketAccessError, "The tunnel service's socket %1 may not be opened by this user"},
};

// Three socket errors get the readable texts of kSocketProblems with the path filled in. Any other
// error falls back to Qt's own errorString().
QString describe(const QLocalSocket &socket, const QString &path, QLocalSocket::LocalSocketError error)
{
    for (const SocketProblem &problem : kSocketProblems) {
        if (problem.error == error)
            return QString::fromLatin1(problem.text).arg(path);
    }
    return socket.errorString();
}

} // namespace

TunnelServiceClient::TunnelServiceClient(QObject *parent)
    : QObject(parent)
    , m_socket(new QLocalSocket(this))
{
    // A size of 0 lets the socket buffer without limit. Each reply is still read as one line
    // capped at kMaxLineBytes.
    m_socket->setReadBufferSize(0);
    connect(m_socket, &QLocalSocket::readyRead, this, &TunnelServiceClient::readLines);
    connect(m_socket, &QLocalSocket::disconnected, this, [this] {
        // Lines already received are handled first. An exit reply written just before the close
        // then yields finished(code), not finished(-1).
        readLines();
        end(-1);
    });
    connect(m_socket, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError error) {
        if (error == QLocalSocket::PeerClosedError)
            return; // disconnected() reports it
        // A service that refused us wrote why before it closed: that answer
        // counts, not the broken connection after it.
        readLines();
        // Once a pid has come, a socket error emits nothing here.
        if (!m_started && !m_ended) {
            m_ended = true;
            emit unavailable(describe(*m_socket, m_socketPath, error));
        }
    });
}

TunnelServiceClient::~TunnelServiceClient()
{
    m_socket->disconnect(this);
    m_socket->abort();
}

void TunnelServiceClient::start(const QString &config, const QString &managementPath, const QString &socketPath)
{
    // The socket forgets its name when a connection fails.
    m_socketPath = socketPath;
    m_socket->connectToServer(socketPath, QIODevice::ReadWrite);
    // If the connection fails at once, the socket is back in UnconnectedState. The request is not
    // written, and errorOccurred reports the failure.
    if (m_socket->state() != QLocalSocket::UnconnectedState)
        m_socket->write(TunnelProtocol::request(config, managementPath));
}

void TunnelServiceClient::stop(bool switching)
{
    // The stop request is written only while connected or connecting; in any other state nothing
    // is sent.
    if (m_socket->state() == QLocalSocket::ConnectedState || m_socket->state() == QLocalSocket::ConnectingState)
        m_socket->write(TunnelProtocol::stop(switching));
}

void TunnelServiceClient::abort()
{
    m_socket->abort();
}

void TunnelServiceClient::readLines()
{
    while (!m_ended && m_socket->canReadLine()) {
        const QJsonObject reply = TunnelProtocol::parse(m_socket->readLine(TunnelProtocol::kMaxLineBytes));
        // A reply with none of these keys is skipped.
        if (reply.contains(QLatin1String("output"))) {
            emit outputLine(reply.value(QLatin1String("output")).toString());
        } else if (reply.contains(QLatin1String("ready"))) {
            emit ready();
        } else if (reply.contains(QLatin1String("pid"))) {
            m_started = true;
            // The pid arrives as a JSON number, so it is read as a double and converted.
            emit started(qint64(reply.value(QLatin1String("pid")).toDouble()));
        } else if (reply.contains(QLatin1String("exit"))) {
            end(reply.value(QLatin1String("exit")).toInt());
        } else if (reply.contains(QLatin1String("refused"))) {
            // After the start, the exit code still follows.
            m_ended = !m_started;
            emit refused(TunnelProtocol::refusalFromName(reply.value(QLatin1String("refused")).toString()),
                         reply.value(QLatin1String("detail")).toString());
        } else if (reply.contains(QLatin1String("failed"))) {
            m_ended = true;
            emit startFailed(reply.value(QLatin1String("failed")).toString());
        }
    }
}

void TunnelServiceClient::end(int exitCode)
{
    // The end is reported only once, whichever of the exit reply or the closed connection comes
    // first.
    if (m_ended)
        return;
    m_ended = true;
    if (m_started)
        emit finished(exitCode);
    else
        emit unavailable(QStringLiteral("The service closed the connection."));
}
