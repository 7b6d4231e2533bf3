#include "openvpnevents.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/socket.h>

namespace {

// Far above what OpenVPN hands a plugin; a report past it is not one.
constexpr int kMaxReportBytes = 256 * 1024;
// The plugin writes at once; a connection that says nothing is dropped.
constexpr int kReportTimeoutMs = 10000;

// One plugin connection and what it has sent so far: a child of the
// socket, so both go together, also when the channel goes first.
class Report : public QObject
{
public:
    explicit Report(QLocalSocket *socket)
        : QObject(socket)
    {
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, socket, &QLocalSocket::abort);
        m_deadline.start(kReportTimeoutMs);
    }

    // Takes what has arrived; the whole report (without its end) once it is
    // complete, and then only once.
    bool take(QLocalSocket *socket, QByteArray *whole)
    {
        if (!m_deadline.isActive())
            return false;
        m_data += socket->read(kMaxReportBytes + 1 - m_data.size());
        if (m_data.size() > kMaxReportBytes) {
            m_deadline.stop();
            socket->abort();
            return false;
        }
        // Entries end with a NUL byte, the report with an empty entry.
        if (m_data != QByteArray(1, '\0') && !m_data.endsWith(QByteArray(2, '\0')))
            return false;
        m_deadline.stop();
        m_data.chop(1);
        *whole = std::move(m_data);
        m_data = QByteArray();
        return true;
    }

private:
    QByteArray m_data;
    QTimer m_deadline;
};

} // namespace

OpenVpnEvents::OpenVpnEvents(Receiver receiver, QObject *parent)
    : QObject(parent)
    , m_receiver(std::move(receiver))
{
}

OpenVpnEvents::~OpenVpnEvents()
{
    delete m_server; // its socket file goes before the folder
}

QString OpenVpnEvents::pluginPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/marvessa-tunnel-event.so");
}

QString OpenVpnEvents::socketPath() const
{
    return m_server ? m_server->fullServerName() : QString();
}

bool OpenVpnEvents::listen(const QString &folder, QString *problem)
{
    // QTemporaryDir makes it 0700: only its owner (root for the service) can
    // reach the socket, whatever the socket's own mode.
    m_folder = std::make_unique<QTemporaryDir>(folder + QStringLiteral("/events.XXXXXX"));
    if (!m_folder->isValid()) {
        *problem = QStringLiteral("Event Socket Error: \"%1\"").arg(m_folder->errorString());
        return false;
    }
    m_server = new QLocalServer(this);
    if (!m_server->listen(m_folder->filePath(QStringLiteral("s")))) {
        *problem = QStringLiteral("Event Socket Error: \"%1\"").arg(m_server->errorString());
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &OpenVpnEvents::accept);
    return true;
}

QStringList OpenVpnEvents::openVpnOptions() const
{
    // Each a word of its own on the command line: OpenVPN quotes nothing here.
    // --up-restart: a restart that keeps the device reports its up again.
    return {QStringLiteral("--script-security"), QStringLiteral("1"), QStringLiteral("--plugin"), pluginPath(),
            socketPath(), QStringLiteral("--up-restart")};
}

void OpenVpnEvents::setOpenVpnPid(qint64 pid)
{
    m_openvpn = pid;
    accept();
}

void OpenVpnEvents::accept()
{
    // The peer check needs the pid: until then connections stay queued.
    if (m_openvpn <= 0 || !m_server)
        return;
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        struct ucred peer {};
        socklen_t length = sizeof peer;
        if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
            peer.pid != m_openvpn) {
            qWarning() << "Event Refused: not from this OpenVPN";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto *report = new Report(socket);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto take = [this, socket, report] {
            QByteArray whole;
            if (!report->take(socket, &whole))
                return;
            QPointer<QLocalSocket> guard(socket);
            m_receiver(whole, [guard] {
                if (guard && guard->state() == QLocalSocket::ConnectedState) {
                    // Out now: OpenVPN waits for it, and the work queued
                    // behind the answer must not hold it back.
                    guard->write("y");
                    guard->flush();
                    guard->disconnectFromServer();
                }
            });
        };
        connect(socket, &QLocalSocket::readyRead, report, take);
        take();
    }
}
