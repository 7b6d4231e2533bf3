#include "openvpnevents.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/socket.h>

namespace {

// Far above what OpenVPN hands a script; a report past it is not one.
constexpr int kMaxReportBytes = 256 * 1024;
// The helper writes at once; a connection that says nothing is dropped.
constexpr int kReportTimeoutMs = 10000;

// OpenVPN splits the command into words itself, with double quotes and
// backslash escapes as a shell would.
QString quotedWord(QString word)
{
    word.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + word + QLatin1Char('"');
}

} // namespace

OpenVpnEvents::OpenVpnEvents(Receiver receiver, QObject *parent)
    : QObject(parent)
    , m_receiver(std::move(receiver))
{
}

OpenVpnEvents::~OpenVpnEvents()
{
    delete m_server; // its socket file goes before the folder
    delete m_folder;
}

QString OpenVpnEvents::helperProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/marvessa-tunnel-event");
}

bool OpenVpnEvents::listen(const QString &folder, QString *problem)
{
    // QTemporaryDir makes it 0700: only its owner (root for the service) can
    // reach the socket, whatever the socket's own mode.
    m_folder = new QTemporaryDir(folder + QStringLiteral("/events.XXXXXX"));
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
    const QString command = quotedWord(helperProgram()) + QLatin1Char(' ') + quotedWord(m_server->fullServerName());
    // --up-restart: a restart that reopens the device reports again.
    return {QStringLiteral("--script-security"), QStringLiteral("2"), QStringLiteral("--up"), command,
            QStringLiteral("--route-up"), command, QStringLiteral("--up-restart")};
}

qint64 OpenVpnEvents::parentOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // "pid (name) state ppid ...": the name may hold anything, the ")" after it is the last one.
    const QByteArray fields = stat.readAll();
    const QList<QByteArray> rest = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
    return rest.size() > 1 ? rest.at(1).toLongLong() : 0;
}

void OpenVpnEvents::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        struct ucred peer {};
        socklen_t length = sizeof peer;
        if (m_openvpn <= 0 ||
            ::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
            parentOf(peer.pid) != m_openvpn) {
            qWarning() << "Event Refused: not from this OpenVPN";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto *report = new QByteArray;
        auto *deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, &QLocalSocket::abort);
        deadline->start(kReportTimeoutMs);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QObject::destroyed, this, [report] { delete report; });
        auto take = [this, socket, report, deadline] {
            if (!deadline->isActive())
                return; // passed on already
            *report += socket->readAll();
            if (report->size() > kMaxReportBytes) {
                socket->abort();
                return;
            }
            // Entries end with a NUL byte, the report with an empty entry.
            if (*report != QByteArray(1, '\0') && !report->endsWith(QByteArray(2, '\0')))
                return;
            deadline->stop();
            report->chop(1);
            QPointer<QLocalSocket> guard(socket);
            m_receiver(*report, [guard] {
                if (guard && guard->state() == QLocalSocket::ConnectedState) {
                    guard->write("y");
                    guard->disconnectFromServer();
                }
            });
        };
        connect(socket, &QLocalSocket::readyRead, this, take);
        take();
    }
}
