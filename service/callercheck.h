#pragma once

#include <QString>
#include <QVector>

#include <sys/types.h>

// Who is on the other end of a Unix socket, as the kernel saw them connect.
struct PeerCredentials
{
    pid_t pid = 0;
    uid_t uid = uid_t(-1);
    gid_t gid = gid_t(-1);
    QVector<gid_t> groups; // supplementary groups

    // False when the kernel tells us nothing (not a Unix socket).
    static bool read(int fd, PeerCredentials *out);
    bool isRoot() const { return uid == 0; }
    bool inGroup(gid_t group) const;
};

namespace CallerCheck {

// A group given by name or as a number ("netdev", "64100").
bool resolveGroup(const QString &nameOrId, gid_t *gid);

// Root, or a member of the group.
bool mayUseService(const PeerCredentials &peer, gid_t group);

// Why the caller's management socket must not be used ("" when it may):
// it must be a socket of the caller's in a folder only the caller can enter,
// so that OpenVPN, running as root, talks to that caller and no one else.
QString managementSocketProblem(const QString &path, uid_t caller);

} // namespace CallerCheck
