/*
 * Counts what callers hold against fixed limits: one tunnel per user up to a service-wide total,
 * bytes of unfinished data, and connections per user and overall. Each successful take must be
 * paired with its return.
 */
#include "callerbudget.h"

CallerBudget::Tunnel CallerBudget::takeTunnel(uid_t uid)
{
    if (m_tunnelUsers.contains(uid))
        return Tunnel::UserHasOne;
    // Checked after the duplicate test, so a user who already holds a tunnel gets UserHasOne even
    // when the service is full.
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
    // E.g. limit 1000 with 900 held: 100 more fits, 101 is refused.
    if (m_unfinished + bytes > m_limits.unfinishedBytes)
        return false;
    m_unfinished += bytes;
    return true;
}

void CallerBudget::returnUnfinished(qint64 bytes)
{
    m_unfinished -= bytes;
}

CallerBudget::Connection CallerBudget::takeConnection(uid_t uid)
{
    if (m_allConnections >= m_limits.connections)
        return Connection::ServiceFull;
    // operator[] adds a 0 entry for a new user; if refused with it still 0 the entry is removed,
    // so refusals leave no entry.
    qint64 &ofUser = m_connections[uid];
    if (ofUser >= m_limits.connectionsPerUser) {
        if (ofUser == 0)
            m_connections.remove(uid);
        return Connection::UserFull;
    }
    ++ofUser;
    ++m_allConnections;
    return Connection::Granted;
}

void CallerBudget::returnConnection(uid_t uid)
{
    auto found = m_connections.find(uid);
    // Returns for a user with no entry are ignored and leave the total unchanged.
    if (found == m_connections.end())
        return;
    --m_allConnections;
    // The entry goes at zero, so only users with open connections stay in the map.
    if (--*found <= 0)
        m_connections.erase(found);
}
