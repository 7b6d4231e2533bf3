#include "callerbudget.h"

CallerBudget::Tunnel CallerBudget::takeTunnel(uid_t uid)
{
    if (m_tunnelUsers.contains(uid))
        return Tunnel::UserHasOne;
    if (m_tunnelUsers.size() >= m_limits.tunnels)
        return Tunnel::ServiceFull;
    m_tunnelUsers.insert(uid);
    return Tunnel::Granted;
}

void CallerBudget::returnTunnel(uid_t uid)
{
    m_tunnelUsers.remove(uid);
}

bool CallerBudget::takeUnfinished(qint64 bytes)
{
    if (m_unfinished + bytes > m_limits.unfinishedBytes)
        return false;
    m_unfinished += bytes;
    return true;
}

void CallerBudget::returnUnfinished(qint64 bytes)
{
    m_unfinished -= bytes;
}
