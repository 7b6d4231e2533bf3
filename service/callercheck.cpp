/*
 * Decides whether a Unix-socket peer may use the service, and whether a management socket path may
 * be handed to OpenVPN. PeerCredentials::read takes pid, uid, gid and supplementary groups from
 * the kernel. mayUseService tests them against a gid that resolveGroup makes from a name or
 * number. managementSocketProblem runs its checks in order and returns the first failure.
 */
#include "callercheck.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

bool PeerCredentials::read(int fd, PeerCredentials *out)
{
    struct ucred cred {};
    socklen_t length = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return false;
    out->pid = cred.pid;
    out->uid = cred.uid;
    out->gid = cred.gid;
    out->groups.clear();
    QVector<gid_t> groups(64);
    for (;;) {
        socklen_t size = socklen_t(groups.size() * int(sizeof(gid_t)));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) == 0) {
            groups.resize(int(size / sizeof(gid_t)));
            out->groups = groups;
            return true;
        }
        // On ERANGE the kernel writes the needed byte count into size, so the buffer grows to it
        // and the call repeats; for example, 100 groups give 400 bytes and a 100-entry buffer. A
        // size no larger than the buffer cannot make progress, so that ends the loop.
        if (errno != ERANGE || size <= socklen_t(groups.size() * int(sizeof(gid_t))))
            return false; // without the groups nobody but root can be let in
        groups.resize(int(size / sizeof(gid_t)));
    }
}

bool PeerCredentials::inGroup(gid_t group) const
{
    return gid == group || groups.contains(group);
}

namespace CallerCheck {

bool resolveGroup(const QString &nameOrId, gid_t *gid)
{
    bool numeric = false;
    // Any all-digit string is taken as a gid without lookup, so a group named only with digits is
    // never found by name.
    const uint id = nameOrId.toUInt(&numeric);
    if (numeric) {
        *gid = gid_t(id);
        return true;
    }
    const QByteArray name = nameOrId.toLocal8Bit();
    struct group entry {};
    struct group *found = nullptr;
    QByteArray buffer(16384, '\0');
    if (::getgrnam_r(name.constData(), &entry, buffer.data(), size_t(buffer.size()), &found) != 0 || !found)
        return false;
    *gid = found->gr_gid;
    return true;
}

bool mayUseService(const PeerCredentials &peer, gid_t group)
{
    return peer.isRoot() || peer.inGroup(group);
}

QString managementSocketProblem(const QString &path, uid_t caller)
{
    const QByteArray native = path.toLocal8Bit();
    if (!path.startsWith(QLatin1Char('/')))
        return QStringLiteral("not an absolute path");
    // sun_path must also hold the terminating NUL, so the path's bytes must be strictly fewer than
    // its size.
    if (native.size() >= int(sizeof(sockaddr_un::sun_path)))
        return QStringLiteral("path too long");
    if (native.contains('\0') || native.contains('\n'))
        return QStringLiteral("bad path");
    struct stat socketInfo {};
    // lstat does not follow a final symlink, so a link standing where the socket should be fails
    // the next check.
    if (::lstat(native.constData(), &socketInfo) != 0)
        return QStringLiteral("no such socket");
    if (!S_ISSOCK(socketInfo.st_mode))
        return QStringLiteral("not a socket");
    if (socketInfo.st_uid != caller)
        return QStringLiteral("socket belongs to uid %1").arg(socketInfo.st_uid);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).path());
    struct stat folderInfo {};
    if (::lstat(folder.constData(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode))
        return QStringLiteral("folder is not a directory");
    if (folderInfo.st_uid != caller)
        return QStringLiteral("folder belongs to uid %1").arg(folderInfo.st_uid);
    // Any group or other permission bit refuses; the mode is shown as three octal digits, so 0750
    // reads 750.
    if (folderInfo.st_mode & (S_IRWXG | S_IRWXO))
        return QStringLiteral("folder is open to others (mode %1)").arg(folderInfo.st_mode & 0777, 3, 8, QLatin1Char('0'));
    return QString();
}

} // namespace CallerCheck
