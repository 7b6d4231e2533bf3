#include "connectguard.h"

#include "vpnconnection.h"

ConnectGuard &ConnectGuard::instance()
{
    static ConnectGuard guard;
    return guard;
}

ConnectGuard::ConnectGuard()
{
    // Direct, not queued: connect() announces Connecting before it returns, and
    // the guard must know of the attempt before any further press is handled.
    QObject::connect(VPNConnection::instance().get(), &VPNConnection::statusChanged, this,
                     [this](Status status) { m_status = status; }, Qt::DirectConnection);
}

bool ConnectGuard::busy() const
{
    return m_start.running() || m_status != Disconnected;
}

bool ConnectGuard::run(const std::function<void()> &start)
{
    return m_status == Disconnected && m_start.run(start);
}
