/*
 * Accepts the connections CallerListener hands over and refuses at the door those without peer
 * credentials, outside the group or over the connection budget. Every other connection becomes a
 * TunnelSession owned by the service. A refused caller gets one line, and its socket is drained
 * until the caller closes it or kLingerMs passes. Sessions are found again as direct children, and
 * stopAll uses this to stop every tunnel and then call its callback once.
 */
#include "tunnelservice.h"

#include "callerlistener.h"

#include <QDebug>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// systemd's socket activation passes its first socket at descriptor 3, and only that one is
// adopted.
constexpr int kSystemdFirstFd = 3;

// How long a caller refused at the door may take to read the answer, and how
// many such callers are waited for at once.
constexpr int kLingerMs = 1000;
// Past this many, a refused socket is closed at once and its answer may be lost, so a flood of
// refused callers cannot hold descriptors without bound.
constexpr int kMaxLingering = 64;

} // namespace

// A refusal at the door: one short line into an empty socket buffer, never
// waited for. Closing while the caller's request is still unread would reset
// the connection and lose the answer, so what the caller still sends is read
// and dropped until it goes (or a second has passed).
void TunnelService::refuseAndClose(int fd, TunnelProtocol::Refusal refusal, const QString &detail)
{
    // MSG_DONTWAIT keeps a caller that does not read from stalling the service, and MSG_NOSIGNAL
    // keeps one that has gone from raising SIGPIPE. The result is ignored. SHUT_WR then tells the
    // caller that nothing more comes.
    const QByteArray line = TunnelProtocol::refused(refusal, detail);
    (void)::send(fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd, SHUT_WR);
    if (m_lingering >= kMaxLingering) {
        ::close(fd);
        return;
    }
    ++m_lingering;
    auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    // Both an end of file or error and the timer can reach done before deleteLater takes effect.
    // The disabled notifier marks it as already run, so the descriptor is closed and m_lingering
    // lowered only once.
    auto done = [this, notifier, fd] {
        if (!notifier->isEnabled())
            return;
        notifier->setEnabled(false);
        notifier->deleteLater();
        ::close(fd);
        --m_lingering;
    };
    connect(notifier, &QSocketNotifier::activated, this, [fd, done] {
        char drop[4096];
        const ssize_t n = ::recv(fd, drop, sizeof drop, MSG_DONTWAIT);
        // A result of 0 means the caller closed its end. EAGAIN and EINTR only mean there is
        // nothing to read yet, so the socket stays open.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            done();
    });
    // The timer is bound to the notifier, so it does nothing once the notifier has been deleted.
    QTimer::singleShot(kLingerMs, notifier, done);
}

TunnelService::TunnelService(const ServiceSettings &settings, const ServiceLimits &limits, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_budget(limits)
    , m_listener(new CallerListener(this))
{
    connect(m_listener, &CallerListener::accepted, this, &TunnelService::accept);
}

bool TunnelService::adoptSystemdSocket()
{
    const QByteArray pid = qgetenv("LISTEN_PID");
    const int fds = qEnvironmentVariableIntValue("LISTEN_FDS");
    // The pid check keeps a process that only inherited these variables from its parent from
    // taking descriptor 3 as its socket.
    if (pid.isEmpty() || pid.toLongLong() != ::getpid() || fds < 1)
        return false;
    // OpenVPN must not inherit the activation variables.
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    return m_listener->adopt(kSystemdFirstFd);
}

bool TunnelService::listen(const QString &path)
{
    return m_listener->listen(path);
}

QString TunnelService::errorString() const
{
    return m_listener->errorString();
}

QList<TunnelSession *> TunnelService::sessions() const
{
    return findChildren<TunnelSession *>(QString(), Qt::FindDirectChildrenOnly);
}

void TunnelService::accept(int fd)
{
    int heldBack = 0;
    PeerCredentials peer;
    if (!PeerCredentials::read(fd, &peer)) {
        qWarning() << "Caller Refused: no peer credentials";
        refuseAndClose(fd, TunnelProtocol::Refusal::Caller, QStringLiteral("no peer credentials"));
        return;
    }
    // Every refusal is answered. Only the log line is throttled, per uid, in a throttle separate
    // from the over-cap one, so one kind of flood does not hide the other.
    if (!CallerCheck::mayUseService(peer, m_settings.group)) {
        // Anyone may knock: one line per uid and minute.
        if (m_refusedCallers.allow(peer.uid, &heldBack))
            qWarning().noquote() << QStringLiteral("Caller Refused: uid %1 (pid %2) is not root and not in group %3")
                                            .arg(peer.uid).arg(peer.pid).arg(m_settings.groupName)
                                        + LogThrottle::note(heldBack);
        refuseAndClose(fd, TunnelProtocol::Refusal::Caller,
                       QStringLiteral("uid %1 is not in group %2").arg(peer.uid).arg(m_settings.groupName));
        return;
    }
    // The connection taken here is given back by the session's destructor, or just below if the
    // socket cannot be wrapped.
    const CallerBudget::Connection verdict = m_budget.takeConnection(peer.uid);
    if (verdict != CallerBudget::Connection::Granted) {
        const bool ofUser = verdict == CallerBudget::Connection::UserFull;
        if (m_overCap.allow(peer.uid, &heldBack))
            qWarning().noquote() << QStringLiteral("Caller Refused: %1 connections open%2, uid %3")
                                            .arg(ofUser ? m_budget.limits().connectionsPerUser : m_budget.limits().connections)
                                            .arg(ofUser ? QStringLiteral(" of this user") : QString())
                                            .arg(peer.uid)
                                        + LogThrottle::note(heldBack);
        refuseAndClose(fd, TunnelProtocol::Refusal::Limit,
                       ofUser ? QStringLiteral("too many connections of this user") : QStringLiteral("too many connections"));
        return;
    }
    auto *socket = new QLocalSocket;
    if (!socket->setSocketDescriptor(fd)) {
        ::close(fd);
        delete socket;
        m_budget.returnConnection(peer.uid);
        return;
    }
    // The session is a child of the service, which is how sessions() and stopAll find it.
    new TunnelSession(socket, peer, m_settings, &m_budget, this);
}

void TunnelService::stopAll(int deadlineMs, std::function<void()> then)
{
    m_listener->close(); // nobody new while we end
    const QList<TunnelSession *> sessions = this->sessions();
    // Every lambda shares left and done. left counts the sessions not yet destroyed. finish moves
    // then out and clears it before calling it, so the last destruction and the deadline timer
    // together still call then only once.
    auto left = std::make_shared<int>(0);
    auto done = std::make_shared<std::function<void()>>(std::move(then));
    auto finish = [done] {
        if (!*done)
            return;
        const std::function<void()> call = std::move(*done);
        *done = nullptr;
        call();
    };
    for (TunnelSession *session : sessions) {
        ++*left;
        connect(session, &QObject::destroyed, this, [left, finish] {
            if (--*left == 0)
                finish();
        });
        // A session with no OpenVPN running is deleted directly. The others delete themselves once
        // OpenVPN has ended.
        if (!session->stopOpenVpn())
            session->deleteLater();
    }
    // With no sessions, then still runs from the event loop rather than inside stopAll.
    if (*left == 0)
        QTimer::singleShot(0, this, finish);
    else
        QTimer::singleShot(deadlineMs, this, finish);
}
