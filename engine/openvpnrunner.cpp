#include "openvpnrunner.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>

#if defined(Q_OS_LINUX)
#include <QFile>
#include <QtEndian>
#include <dirent.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <QVector>
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#endif

namespace {

QString &programOverride()
{
    static QString path;
    return path;
}

const QByteArray kCredentialsQuery = ">PASSWORD:Need 'Auth' username/password";

bool unsafeCredential(const QString &value)
{
    return value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'))
           || value.contains(QChar(0));
}

#if defined(Q_OS_LINUX)
// Inode of the IPv4 loopback socket whose local end is `localPort` and whose
// remote end is `remotePort`, as the kernel lists it in /proc/net/tcp.
quint64 loopbackSocketInode(quint16 localPort, quint16 remotePort)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return 0;
    table.readLine(); // header
    while (!table.atEnd()) {
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        if (fields.size() < 10)
            continue;
        const QList<QByteArray> local = fields.at(1).split(':');
        const QList<QByteArray> remote = fields.at(2).split(':');
        if (local.size() != 2 || remote.size() != 2)
            continue;
        // Addresses are printed as the raw network-order word read natively.
        const quint32 localAddress = qFromBigEndian(local.at(0).toUInt(nullptr, 16));
        if (QHostAddress(localAddress) != QHostAddress(QHostAddress::LocalHost))
            continue;
        if (local.at(1).toUShort(nullptr, 16) == localPort
            && remote.at(1).toUShort(nullptr, 16) == remotePort)
            return fields.at(9).toULongLong();
    }
    return 0;
}

bool processHoldsSocket(qint64 pid, quint64 inode)
{
    const QByteArray fdDir = "/proc/" + QByteArray::number(pid) + "/fd";
    const QByteArray wanted = "socket:[" + QByteArray::number(inode) + "]";
    DIR *dir = opendir(fdDir.constData());
    if (!dir)
        return false;
    bool found = false;
    while (dirent *entry = readdir(dir)) {
        char target[64];
        const QByteArray link = fdDir + "/" + QByteArray(entry->d_name);
        const ssize_t n = readlink(link.constData(), target, sizeof target);
        if (n > 0 && QByteArray(target, int(n)) == wanted) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}
#elif defined(Q_OS_WIN)
qint64 loopbackSocketOwner(quint16 localPort, quint16 remotePort)
{
    ULONG size = 0;
    GetExtendedTcpTable(nullptr, &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    QVector<char> buffer(int(size));
    if (GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0)
        != NO_ERROR)
        return -1;
    const auto *table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID *>(buffer.constData());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID &row = table->table[i];
        if (ntohs(u_short(row.dwLocalPort)) == localPort
            && ntohs(u_short(row.dwRemotePort)) == remotePort)
            return qint64(row.dwOwningPid);
    }
    return -1;
}
#endif

} // namespace

OpenVpnRunner::OpenVpnRunner(QObject *parent)
    : QObject(parent)
    , m_process(new QProcess(this))
    , m_server(new QTcpServer(this))
{
}

OpenVpnRunner::~OpenVpnRunner()
{
    QObject::disconnect(this, nullptr, nullptr, nullptr);
    m_process->disconnect(this);
    if (m_socket && m_socket->isOpen())
        m_socket->abort();
    m_process->close();
}

QString OpenVpnRunner::program()
{
    if (!programOverride().isEmpty())
        return programOverride();
#ifdef Q_OS_WIN
    return QCoreApplication::applicationDirPath() + QStringLiteral("/openvpn.exe");
#else
    return QCoreApplication::applicationDirPath() + QStringLiteral("/openvpn");
#endif
}

void OpenVpnRunner::setProgram(const QString &path)
{
    programOverride() = path;
}

QByteArray OpenVpnRunner::quoted(const QString &value)
{
    QString escaped = value;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return '"' + escaped.toLocal8Bit() + '"';
}

bool OpenVpnRunner::connect(QString config, QString username, QString password)
{
    emit connecting();

    m_username = username;
    m_password = password;

    m_configFile = new QTemporaryFile(this);
    m_configFile->setAutoRemove(true);
    if (!m_configFile->open())
        return failEarly("Config File Write Error:", m_configFile->errorString());
    if (!m_configFile->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return failEarly("Config File Permissions Error:", m_configFile->errorString());
    const QByteArray data = config.toLocal8Bit();
    if (m_configFile->write(data) != data.size() || !m_configFile->flush())
        return failEarly("Config File Write Error:", QStringLiteral("Short write."), false);
    m_configFile->close();

    m_process->setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(m_process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
                     [this](int, QProcess::ExitStatus) {
                         reportDisconnected();
                         deleteLater();
                     });
    QObject::connect(m_process, &QProcess::readyRead, this, [this] {
        while (m_process->canReadLine())
            qInfo().noquote() << "OpenVPN >" << QString::fromLocal8Bit(m_process->readLine().trimmed());
    });

    m_server->setMaxPendingConnections(1);
    QObject::connect(m_server, &QTcpServer::newConnection, this,
                     &OpenVpnRunner::acceptManagementConnection);
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        return failEarly("Management Listener Error:", m_server->errorString());

    const QStringList arguments{
        QStringLiteral("--config"), QDir::toNativeSeparators(m_configFile->fileName()),
        QStringLiteral("--verb"), QStringLiteral("3"),
        QStringLiteral("--management"), QStringLiteral("127.0.0.1"), QString::number(m_server->serverPort()),
        QStringLiteral("--management-client"),
        QStringLiteral("--management-query-passwords"),
        QStringLiteral("--management-hold"),
        QStringLiteral("--suppress-timestamps"),
        QStringLiteral("--script-security"), QStringLiteral("1"),
    };
    m_process->start(program(), arguments, QIODevice::ReadOnly);
    if (!m_process->waitForStarted(-1)) {
        m_lastError = m_process->errorString();
        qCritical() << "OpenVPN Process Error:" << m_lastError;
        disconnect();
        return false;
    }
    return true;
}

bool OpenVpnRunner::failEarly(const char *text, const QString &error, bool toolkitText)
{
    m_lastError = error;
    // The toolkit's error texts are logged quoted, our own fixed texts are not.
    if (toolkitText)
        qCritical() << text << error;
    else
        qCritical().noquote() << text << error;
    // Without this the controller would stay at Connecting for good.
    disconnect();
    return false;
}

void OpenVpnRunner::disconnect()
{
    if (m_server->isListening())
        m_server->close();
    if (m_socket && m_socket->isOpen())
        m_socket->abort();
    reportDisconnected();
    // A running OpenVPN ends by itself once its management peer is gone
    // (--management-client); its finished() then deletes the runner.
    if (m_process->state() == QProcess::NotRunning)
        deleteLater();
}

void OpenVpnRunner::reportDisconnected()
{
    if (m_disconnectReported)
        return;
    m_disconnectReported = true;
    emit disconnected();
}

void OpenVpnRunner::acceptManagementConnection()
{
    while (m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        // The peer receives the user's password: only our own child may have it.
        if (m_socket || !isOwnChild(socket)) {
            qWarning() << "Management Connection Refused:" << socket->peerPort();
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_socket = socket;
        m_server->close();
        QObject::connect(m_socket, &QTcpSocket::readyRead, this, &OpenVpnRunner::managmentReadLine);
        m_socket->write("state on\n");
        m_socket->write("state\n");
        m_socket->write("bytecount 1\n");
        m_socket->write("hold release\n");
    }
}

bool OpenVpnRunner::isOwnChild(QTcpSocket *socket) const
{
    const qint64 pid = m_process->processId();
    if (pid <= 0)
        return false;
#if defined(Q_OS_LINUX)
    const quint64 inode = loopbackSocketInode(socket->peerPort(), socket->localPort());
    return inode != 0 && processHoldsSocket(pid, inode);
#elif defined(Q_OS_WIN)
    return loopbackSocketOwner(socket->peerPort(), socket->localPort()) == pid;
#else
    Q_UNUSED(socket)
    return true; // no portable way to learn the peer's process here
#endif
}

void OpenVpnRunner::managmentReadLine()
{
    while (m_socket && m_socket->canReadLine()) {
        QByteArray line = m_socket->readLine().trimmed();
        const int nul = line.indexOf('\0');
        if (nul >= 0)
            line.truncate(nul);

        if (m_configFile) {
            m_configFile->deleteLater();
            m_configFile = nullptr;
        }
        interpret(line);
    }
}

void OpenVpnRunner::interpret(const QByteArray &line)
{
    const QString text = QString::fromUtf8(line);
    if (line == kCredentialsQuery) {
        sendCredentials();
    } else if (text.startsWith(QLatin1String(">PASSWORD:Verification Failed:"))) {
        m_lastError = tr("Server connection error. Try another server.");
        disconnect();
    } else if (text.startsWith(QLatin1String(">HOLD:"))) {
        // OpenVPN holds again after every restart; without a release a
        // reconnect would wait forever.
        m_socket->write("hold release\n");
    } else if (text.startsWith(QLatin1String(">STATE:"))) {
        if (text.contains(QLatin1String(",CONNECTED,SUCCESS,")))
            emit connected();
        else if (text.contains(QLatin1String(",RECONNECTING,")) || text.contains(QLatin1String(",CONNECTING,")))
            emit connecting();
    } else if (text.startsWith(QLatin1String(">BYTECOUNT:"))) {
        const QStringList parts = text.split(QLatin1Char(':'));
        if (parts.size() != 2)
            return;
        const QStringList counts = parts.at(1).split(QLatin1Char(','));
        if (counts.size() != 2)
            return;
        emit transfer(qulonglong(counts.at(0).toLongLong()), qulonglong(counts.at(1).toLongLong()));
    }
}

void OpenVpnRunner::sendCredentials()
{
    // A line break or NUL inside the quoted value would start a new
    // management command.
    if (unsafeCredential(m_username) || unsafeCredential(m_password)) {
        qCritical() << "Credentials Rejected: user name or password contains a line break or NUL";
        m_lastError = tr("Server connection error. Try another server.");
        disconnect();
        return;
    }
    m_socket->write("username Auth " + quoted(m_username) + '\n');
    m_socket->write("password Auth " + quoted(m_password) + '\n');
}
