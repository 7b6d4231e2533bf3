#pragma once

#include "servicelog.h"

#include <QHash>
#include <QSet>

#include <sys/types.h>

// What callers may cost the service, in all and each.
struct ServiceLimits
{
    qint64 connections = 128;          // open connections, sessions still ending included
    qint64 connectionsPerUser = 16;    // of those, of one caller uid
    qint64 tunnels = 32;               // OpenVPN processes in all
    qint64 unfinishedBytes = 16 << 20; // requests not yet complete, all callers together
    qint64 outputBytes = 1 << 20;      // written to one caller and not yet read
    qint64 restartsPerMinute = 20;     // of one OpenVPN, before it is ended
    int logLinesPerMinute = 60;        // of one caller uid; the rest are counted
};

// The shared account of what all sessions hold. One tunnel per caller uid:
// a second request while the first tunnel runs (or still ends) is refused,
// so that one user's tunnels never race for the same routes and DNS.
class CallerBudget
{
public:
    explicit CallerBudget(const ServiceLimits &limits) : m_limits(limits) {}

    const ServiceLimits &limits() const { return m_limits; }

    enum class Tunnel { Granted, UserHasOne, ServiceFull };
    Tunnel takeTunnel(uid_t uid);
    void returnTunnel(uid_t uid);

    bool takeUnfinished(qint64 bytes);
    void returnUnfinished(qint64 bytes);

    // An open connection, counted per uid and in all: one member holding
    // many never keeps the others out.
    enum class Connection { Granted, UserFull, ServiceFull };
    Connection takeConnection(uid_t uid);
    void returnConnection(uid_t uid);

    // Whether a line a caller caused may be logged now; `heldBack` as LogThrottle's.
    bool mayLog(uid_t uid, int *heldBack) { return m_logLines.allow(uid, heldBack); }

private:
    ServiceLimits m_limits;
    QSet<uid_t> m_tunnelUsers;
    QHash<uid_t, qint64> m_connections;
    qint64 m_allConnections = 0;
    qint64 m_unfinished = 0;
    LogThrottle m_logLines{60000, m_limits.logLinesPerMinute};
};
