/*
 * Wraps one listening Unix socket, either adopted from an open descriptor or created by listen.
 * watch makes it non-blocking and close-on-exec, then hangs a read notifier on it. acceptAll
 * drains the backlog, emitting accepted for each new descriptor. On a resource error it disables
 * the notifier until the single-shot back-off timer re-enables it. close undoes all of this and
 * removes only a path this object bound.
 */
#include "callerlistener.h"

#include <QDebug>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Descriptors come back as sessions end; until then accept() would fail at once.
constexpr int kBackOffMs = 100;

QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

CallerListener::CallerListener(QObject *parent)
    : QObject(parent)
    , m_backOff(new QTimer(this))
{
    m_backOff->setSingleShot(true);
    // close may have deleted the notifier before the timer fires, hence the null check.
    connect(m_backOff, &QTimer::timeout, this, [this] {
        if (m_notifier)
            m_notifier->setEnabled(true);
    });
}

CallerListener::~CallerListener()
{
    close();
}

bool CallerListener::watch(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    // Adopted descriptors may be blocking; without O_NONBLOCK the accept loop would block the
    // event loop instead of ending on EAGAIN.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        m_error = systemError("fcntl");
        return false;
    }
    m_fd = fd;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CallerListener::acceptAll);
    return true;
}

bool CallerListener::adopt(int fd)
{
    int type = 0;
    int listening = 0;
    socklen_t size = sizeof type;
    socklen_t listeningSize = sizeof listening;
    // Both checks must pass: a stream socket that is not listening, or a listening socket of
    // another type, is refused.
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM
        || ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &listeningSize) != 0 || !listening) {
        m_error = QStringLiteral("descriptor %1 is not a listening stream socket").arg(fd);
        return false;
    }
    return watch(fd);
}

bool CallerListener::listen(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The address is zeroed, so copying fewer bytes than sun_path leaves a terminating NUL.
    if (native.size() >= int(sizeof address.sun_path)) {
        m_error = QStringLiteral("socket path too long");
        return false;
    }
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        m_error = systemError("socket");
        return false;
    }
    ::unlink(native.constData()); // a socket left by an earlier run
    // Everyone may connect: callers are told apart by their credentials.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::chmod(native.constData(), 0666) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        m_error = systemError("listen");
        ::close(fd);
        return false;
    }
    // Set only after a successful bind, so close unlinks a path this listener created and never
    // one behind an adopted descriptor.
    m_path = path;
    return watch(fd);
}

void CallerListener::close()
{
    delete m_notifier;
    m_notifier = nullptr;
    m_backOff->stop();
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_path.isEmpty())
        ::unlink(QFile::encodeName(m_path).constData());
    m_path.clear();
}

void CallerListener::acceptAll()
{
    while (m_fd >= 0) {
        // Accepted descriptors get the same flags, so OpenVPN started later does not inherit them.
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            emit accepted(fd);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        // Out of descriptors or memory: the connection waits in the backlog
        // and is taken once some are free again.
        int heldBack = 0;
        const QString error = systemError("accept");
        // Throttled per errno value, so repeated identical failures collapse into one line with a
        // held-back count.
        if (m_acceptErrors.allow(quint64(errno), &heldBack))
            qWarning().noquote() << QStringLiteral("Accept Error: %1").arg(error) + LogThrottle::note(heldBack);
        // While connections wait in the backlog the socket stays readable; leaving the notifier on
        // would spin on the same failure, so it pauses for kBackOffMs.
        m_notifier->setEnabled(false);
        m_backOff->start(kBackOffMs);
        return;
    }
}
