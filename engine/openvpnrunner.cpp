#include "openvpnrunner.h"

#include "openvpnprocess.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>

#if defined(Q_OS_WIN)
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QVector>
#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>
#else
#include <QFileInfo>
#include <QLocalServer>
#ifdef Q_OS_LINUX
#include "networkwatch.h"

#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>

#include <algorithm>
#endif
#include <QLocalSocket>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

QString &programOverride()
{
    static QString path;
    return path;
}

const QByteArray kCredentialsQuery = ">PASSWORD:Need 'Auth' username/password";
const QByteArray kHoldNotice = ">HOLD:Waiting for hold release:";

bool unsafeCredential(const QString &value)
{
    return value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'))
           || value.contains(QChar(0));
}

#if defined(Q_OS_WIN)
// Process id owning the IPv4 TCP connection from `localPort` to `remotePort`.
qint64 loopbackSocketOwner(quint16 localPort, quint16 remotePort)
{
    QVector<char> buffer;
    ULONG size = 0;
    DWORD result;
    // The table may grow between sizing and reading it: size again and retry.
    while ((result = GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_CONNECTIONS, 0))
           == ERROR_INSUFFICIENT_BUFFER)
        buffer.resize(int(size));
    if (result != NO_ERROR || buffer.isEmpty())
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
#else
// The user's own runtime folder when it is safe (ours, nobody else's), else
// the temporary folder; the socket gets a fresh 0700 folder inside either.
QString privateRuntimeParent()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QFileInfo info(runtime);
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                      | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    if (!runtime.isEmpty() && info.isDir() && info.ownerId() == uint(geteuid()) && !(info.permissions() & others))
        return runtime;
    return QDir::tempPath();
}
#endif

} // namespace

OpenVpnRunner::OpenVpnRunner(QObject *parent)
    : QObject(parent)
    , m_process(OpenVpnProcess::create(this))
    , m_server(new ManagementServer(this))
    , m_holdRelease(new QTimer(this))
    , m_deviceCounts(new QTimer(this))
{
    m_deviceCounts->setInterval(1000);
    QObject::connect(m_deviceCounts, &QTimer::timeout, this, &OpenVpnRunner::countDeviceBytes);
    m_holdRelease->setSingleShot(true);
    QObject::connect(m_holdRelease, &QTimer::timeout, this, [this] {
        if (m_socket)
            m_socket->write("hold release\n");
    });
}

OpenVpnRunner::~OpenVpnRunner()
{
    QObject::disconnect(this, nullptr, nullptr, nullptr);
    m_process->disconnect(this);
    if (m_socket && m_socket->isOpen())
        m_socket->abort();
    delete m_process; // kills a still running OpenVPN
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

    m_launch.program = program();
    m_launch.config = config.toLocal8Bit();
    QString problem;
    if (!m_process->prepare(m_launch, &problem))
        return failEarly(problem);

    QObject::connect(m_process, &OpenVpnProcess::finished, this, [this] {
        reportDisconnected();
        deleteLater();
    });
    QObject::connect(m_process, &OpenVpnProcess::started, this, &OpenVpnRunner::acceptManagementConnection);
    QObject::connect(m_process, &OpenVpnProcess::refused, this, &OpenVpnRunner::refused);
    QObject::connect(m_process, &OpenVpnProcess::failedToStart, this, [this](const QString &problem) {
        m_lastError = problem;
        qCritical().noquote() << problem;
        disconnect();
    });
    QObject::connect(m_process, &OpenVpnProcess::outputLine, this, [this](const QByteArray &line) {
        qInfo().noquote() << "OpenVPN >" << QString::fromUtf8(line.trimmed());
        m_failures.addLine(line);
    });
    QObject::connect(m_process, &OpenVpnProcess::tunnelReady, this, [this] {
        m_networkReady = true;
        reportConnectedWhenReady();
    });

    m_server->setMaxPendingConnections(1);
    QObject::connect(m_server, &ManagementServer::newConnection, this,
                     &OpenVpnRunner::acceptManagementConnection);
    QString listenError;
    if (!listen(&listenError))
        return failEarly("Management Listener Error:", listenError);

    // Never two OpenVPN processes at once: one still ending holds the tunnel
    // device and its routes, so this attempt starts once it has gone.
    if (OpenVpnProcess::running() > 0) {
        OpenVpnProcess::waitUntilNoneRunning(this, [this] {
            if (!m_disconnectReported)
                startProcess();
        });
        watchNetwork();
        return true;
    }
    startProcess();
    watchNetwork();
    return !m_disconnectReported;
}

void OpenVpnRunner::watchNetwork()
{
#ifdef Q_OS_LINUX
    // A laptop that moved, lost its link or got it back: OpenVPN would
    // notice only by its own timers, if at all. Started once OpenVPN is on
    // its way: it changes nothing before it has connected.
    m_networkWatch = new netconfig::NetworkWatch(this);
    if (m_networkWatch->start())
        QObject::connect(m_networkWatch, &netconfig::NetworkWatch::changed, this,
                         [this] { restartNow("the network changed"); });
#endif
}

bool OpenVpnRunner::listen(QString *error)
{
#ifdef Q_OS_WIN
    if (!m_server->listen(QHostAddress::LocalHost, 0)) {
        *error = m_server->errorString();
        return false;
    }
    m_launch.managementAddress = QStringLiteral("127.0.0.1");
    m_launch.managementPort = QString::number(m_server->serverPort());
#else
    m_socketDir.reset(new QTemporaryDir(privateRuntimeParent() + QLatin1Char('/')
                                        + QCoreApplication::applicationName() + QStringLiteral("-XXXXXX")));
    if (!m_socketDir->isValid()) {
        *error = m_socketDir->errorString();
        return false;
    }
    const QString path = m_socketDir->filePath(QStringLiteral("management"));
    if (!m_server->listen(path)) {
        *error = m_server->errorString();
        return false;
    }
    m_launch.managementAddress = path;
    m_launch.managementPort = QStringLiteral("unix");
#endif
    return true;
}

void OpenVpnRunner::startProcess()
{
    m_process->start(m_launch);
}

bool OpenVpnRunner::failEarly(const char *text, const QString &error)
{
    // The toolkit's error texts are logged quoted.
    return failEarly(QStringLiteral("%1 \"%2\"").arg(QLatin1String(text), error));
}

bool OpenVpnRunner::failEarly(const QString &problem)
{
    m_lastError = problem;
    qCritical().noquote() << problem;
    // Without this the controller would stay at Connecting for good.
    disconnect();
    return false;
}

void OpenVpnRunner::disconnect(bool anotherFollows)
{
    if (m_server->isListening())
        m_server->close();
    if (m_socket && m_socket->isOpen())
        m_socket->abort();
    reportDisconnected();
    // A running OpenVPN ends by itself once its management peer is gone
    // (--management-client); its finished() then deletes the runner.
    if (m_process->isRunning())
        m_process->stop(anotherFollows);
    else
        deleteLater();
}

FailureReason OpenVpnRunner::failureReason() const
{
#ifdef Q_OS_LINUX
    if (m_networkWatch && !m_networkWatch->hasWayOut())
        return FailureReason::NoInternet;
#endif
    return m_failures.reason();
}

void OpenVpnRunner::restartNow(const char *why)
{
    if (!m_socket || m_disconnectReported)
        return;
    qInfo().noquote() << "Tunnel Restarted:" << why;
    m_silentSince.invalidate();
    // A held OpenVPN is between tries already: the next one starts now.
    if (m_holdRelease->isActive()) {
        m_holdRelease->stop();
        m_socket->write("hold release\n");
        return;
    }
    m_socket->write("signal SIGUSR1\n");
}

void OpenVpnRunner::countBytes(qulonglong in, qulonglong out)
{
    const bool sent = out > m_bytesOut;
    const bool received = in > m_bytesIn;
    m_bytesIn = in;
    m_bytesOut = out;
    if (!m_stateConnected || !m_networkReady || received) {
        m_silentSince.invalidate();
        return;
    }
    // An idle tunnel sends nothing and is not dead.
    if (!sent)
        return;
    if (!m_silentSince.isValid())
        m_silentSince.start();
    else if (m_silentSince.elapsed() >= m_silentTunnelMs)
        restartNow("nothing came back through the tunnel");
}

void OpenVpnRunner::countDeviceBytes()
{
    if (m_lastByteCount.isValid() && m_lastByteCount.elapsed() < 2500)
        return;
#ifdef Q_OS_LINUX
    const QHostAddress own(m_tunnelAddress);
    for (const QNetworkInterface &device : QNetworkInterface::allInterfaces()) {
        const QList<QNetworkAddressEntry> entries = device.addressEntries();
        if (own.isNull() || std::none_of(entries.begin(), entries.end(),
                                         [&](const QNetworkAddressEntry &entry) { return entry.ip() == own; }))
            continue;
        const auto counter = [&](const char *name) {
            QFile file(QStringLiteral("/sys/class/net/%1/statistics/%2").arg(device.name(), QLatin1String(name)));
            return file.open(QIODevice::ReadOnly) ? qulonglong(file.readAll().trimmed().toULongLong()) : 0;
        };
        const qulonglong in = counter("rx_bytes");
        const qulonglong out = counter("tx_bytes");
        countBytes(in, out);
        emit transfer(in, out);
        return;
    }
#endif
}

void OpenVpnRunner::reportDisconnected()
{
    if (m_disconnectReported)
        return;
    m_disconnectReported = true;
    m_holdRelease->stop();
    m_deviceCounts->stop();
    emit disconnected();
}

void OpenVpnRunner::reportConnectedWhenReady()
{
    // Connected means usable: the tunnel's DNS is in place.
    if (m_stateConnected && m_networkReady && !m_disconnectReported)
        emit connected();
}

void OpenVpnRunner::acceptManagementConnection()
{
    // The peer check needs the process id: a connection that comes before
    // the start has been reported waits in the queue until it has.
    if (!m_process->isRunning())
        return;
    while (m_server->hasPendingConnections()) {
        ManagementSocket *socket = m_server->nextPendingConnection();
        // The peer receives the user's password: only our own child may have it.
        if (m_socket || !isOwnChild(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_socket = socket;
        m_server->close();
        QObject::connect(m_socket, &ManagementSocket::readyRead, this, &OpenVpnRunner::managmentReadLine);
        m_socket->write("state on\n");
        m_socket->write("state\n");
        m_socket->write("bytecount 1\n");
        m_socket->write("hold release\n");
    }
}

bool OpenVpnRunner::isOwnChild(ManagementSocket *socket) const
{
    const qint64 pid = m_process->pid();
#if defined(Q_OS_WIN)
    const qint64 peer = loopbackSocketOwner(socket->peerPort(), socket->localPort());
#elif defined(Q_OS_LINUX)
    ucred credentials{};
    socklen_t size = sizeof credentials;
    const qint64 peer = getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0
                            ? qint64(credentials.pid) : -1;
#else
    Q_UNUSED(socket)
    return pid > 0; // the private 0700 folder is all the protection here
#endif
#if defined(Q_OS_WIN) || defined(Q_OS_LINUX)
    if (pid > 0 && peer == pid)
        return true;
    qWarning() << "Management Connection Refused:" << peer;
    return false;
#endif
}

void OpenVpnRunner::managmentReadLine()
{
    // Nothing is reported after Disconnected, even from lines already read.
    while (!m_disconnectReported && m_socket && m_socket->canReadLine()) {
        QByteArray line = m_socket->readLine().trimmed();
        const int nul = line.indexOf('\0');
        if (nul >= 0)
            line.truncate(nul);
        m_process->configRead();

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
    } else if (line.startsWith(kHoldNotice)) {
        releaseHoldLater(line);
    } else if (text.startsWith(QLatin1String(">STATE:"))) {
        if (text.contains(QLatin1String(",CONNECTED,SUCCESS,"))) {
            m_stateConnected = true;
            // >STATE:time,CONNECTED,SUCCESS,local address,remote,...
            m_tunnelAddress = text.section(QLatin1Char(','), 3, 3);
            m_deviceCounts->start();
            reportConnectedWhenReady();
        } else if (text.contains(QLatin1String(",RECONNECTING,")) || text.contains(QLatin1String(",CONNECTING,"))) {
            // A restart brings a new tunnel, and its network anew.
            m_stateConnected = false;
            m_networkReady = false;
            m_silentSince.invalidate();
            m_deviceCounts->stop();
            emit connecting();
        }
    } else if (text.startsWith(QLatin1String(">BYTECOUNT:"))) {
        const QStringList parts = text.split(QLatin1Char(':'));
        if (parts.size() != 2)
            return;
        const QStringList counts = parts.at(1).split(QLatin1Char(','));
        if (counts.size() != 2)
            return;
        const qulonglong in = qulonglong(counts.at(0).toLongLong());
        const qulonglong out = qulonglong(counts.at(1).toLongLong());
        m_lastByteCount.start();
        countBytes(in, out);
        emit transfer(in, out);
    }
}

void OpenVpnRunner::releaseHoldLater(const QByteArray &notice)
{
    // OpenVPN holds again after every restart and then skips its own restart
    // pause; the notice names that pause. Releasing only after it keeps
    // OpenVPN's back-off, and a reconnect never waits forever.
    const int seconds = qBound(0, notice.mid(kHoldNotice.size()).toInt(), 300);
    m_holdRelease->start(seconds * 1000);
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
