#include "tunnelservice.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cstdlib>
#include <unistd.h>

namespace {

constexpr int kSystemdFirstFd = 3;

} // namespace

TunnelService::TunnelService(const ServiceSettings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_server(new QLocalServer(this))
{
    connect(m_server, &QLocalServer::newConnection, this, &TunnelService::acceptCallers);
}

bool TunnelService::adoptSystemdSocket()
{
    const QByteArray pid = qgetenv("LISTEN_PID");
    const int fds = qEnvironmentVariableIntValue("LISTEN_FDS");
    if (pid.isEmpty() || pid.toLongLong() != ::getpid() || fds < 1)
        return false;
    // OpenVPN must not inherit the activation variables.
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    return m_server->listen(qintptr(kSystemdFirstFd));
}

bool TunnelService::listen(const QString &path)
{
    QLocalServer::removeServer(path);
    m_server->setSocketOptions(QLocalServer::WorldAccessOption);
    return m_server->listen(path);
}

QString TunnelService::errorString() const
{
    return m_server->errorString();
}

void TunnelService::acceptCallers()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection())
        new TunnelSession(socket, m_settings, this);
}

void TunnelService::stopAll(int deadlineMs, std::function<void()> then)
{
    m_server->close(); // nobody new while we end
    const QList<TunnelSession *> sessions = findChildren<TunnelSession *>(QString(), Qt::FindDirectChildrenOnly);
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
        if (!session->stopOpenVpn())
            session->deleteLater();
    }
    if (*left == 0)
        QTimer::singleShot(0, this, finish);
    else
        QTimer::singleShot(deadlineMs, this, finish);
}
