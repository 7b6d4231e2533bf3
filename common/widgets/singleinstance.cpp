#include "singleinstance.h"

#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QWidget>

#ifdef Q_OS_WIN
#include <QProcessEnvironment>
#else
#include <unistd.h>
#endif

namespace {

QString userKey()
{
#ifdef Q_OS_WIN
    return QProcessEnvironment::systemEnvironment().value(QStringLiteral("USERNAME"));
#else
    return QString::number(::getuid());
#endif
}

QString instanceId()
{
    QString name = QCoreApplication::applicationName() + QLatin1Char('-') + userKey();
    // The id becomes a file and socket name: keep it to harmless characters.
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("_"));
    return QStringLiteral("singleinstance-") + name;
}

const char ack = '\1';

// Lock file and socket live where only this user may write: the runtime folder
// (XDG_RUNTIME_DIR, mode 0700) on Unix, the per-user temporary folder on Windows.
// The socket is a named pipe there, so only its name matters.
QString instanceFolder()
{
#ifdef Q_OS_WIN
    return QDir::tempPath();
#else
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
#endif
}

QString socketName(const QString &id)
{
#ifdef Q_OS_WIN
    return id;
#else
    return QDir(instanceFolder()).filePath(id);
#endif
}

} // namespace

QtSingleApplication::QtSingleApplication(int &argc, char **argv)
    : QApplication(argc, argv)
    , m_id(instanceId())
    , m_lock(new QLockFile(QDir(instanceFolder()).filePath(m_id + QStringLiteral(".lock"))))
{
    // A live owner keeps the lock however long it runs; only a dead one loses it.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0))
        return;

    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // We own the lock, so a socket left by a crashed owner is stale.
    QLocalServer::removeServer(socketName(m_id));
    if (!m_server->listen(socketName(m_id)))
        qWarning() << "Single instance listener failed:" << m_server->errorString();
    connect(m_server, &QLocalServer::newConnection, this, &QtSingleApplication::acceptConnection);
}

QtSingleApplication::~QtSingleApplication()
{
    if (m_server)
        m_server->close();
}

bool QtSingleApplication::isRunning() const
{
    return m_server == nullptr;
}

QString QtSingleApplication::id() const
{
    return m_id;
}

bool QtSingleApplication::sendMessage(const QString &message, int timeout)
{
    if (!isRunning())
        return false;

    QElapsedTimer clock;
    clock.start();
    auto remaining = [&] { return int(qMax<qint64>(0, timeout - clock.elapsed())); };

    QLocalSocket socket;
    // The owner may hold the lock but not listen yet: keep trying until the time is up.
    for (;;) {
        socket.connectToServer(socketName(m_id));
        if (socket.waitForConnected(remaining()))
            break;
        if (remaining() == 0)
            return false;
        QThread::msleep(qMin(50, remaining()));
    }

    QByteArray frame;
    QDataStream out(&frame, QIODevice::WriteOnly);
    out << message.toUtf8();
    socket.write(frame);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(remaining()))
            return false;
    }
    if (!socket.waitForReadyRead(remaining()))
        return false;
    return socket.read(1) == QByteArray(1, ack);
}

void QtSingleApplication::acceptConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessage(socket); });
        readMessage(socket);
    }
}

void QtSingleApplication::readMessage(QLocalSocket *socket)
{
    // A frame is a QDataStream byte array: 32-bit length, then the UTF-8 text.
    const QByteArray pending = socket->peek(socket->bytesAvailable());
    QDataStream in(pending);
    QByteArray text;
    in >> text;
    if (in.status() != QDataStream::Ok)
        return; // incomplete, wait for more
    socket->read(pending.size());
    socket->write(QByteArray(1, ack));
    socket->flush();
    socket->disconnectFromServer();
    emit messageReceived(QString::fromUtf8(text));
}

void QtSingleApplication::setActivationWindow(QWidget *window, bool activateOnMessage)
{
    m_window = window;
    if (m_activateOnMessage)
        disconnect(this, &QtSingleApplication::messageReceived, this, &QtSingleApplication::activateWindow);
    m_activateOnMessage = activateOnMessage;
    if (activateOnMessage)
        connect(this, &QtSingleApplication::messageReceived, this, &QtSingleApplication::activateWindow);
}

QWidget *QtSingleApplication::activationWindow() const
{
    return m_window;
}

void QtSingleApplication::activateWindow()
{
    if (!m_window)
        return;
    m_window->show();
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->raise();
    m_window->activateWindow();
}
