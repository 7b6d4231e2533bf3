#include "pinnedsocket.h"

#include "callercheck.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

PinnedSocket::~PinnedSocket()
{
    release();
}

QString PinnedSocket::pin(const QString &path, uid_t caller, const QString &privateDir)
{
    release();
    const QString problem = CallerCheck::managementSocketProblem(path, caller);
    if (!problem.isEmpty())
        return problem;

    // From here on only the inode we hold counts, whatever the name becomes.
    const int fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("no such socket");
    struct stat held {};
    if (::fstat(fd, &held) != 0 || !S_ISSOCK(held.st_mode) || held.st_uid != caller) {
        ::close(fd);
        return QStringLiteral("socket changed while checked");
    }

    QByteArray target = QFile::encodeName(privateDir) + "/management.XXXXXX";
    const int placeholder = ::mkstemp(target.data());
    if (placeholder < 0) {
        ::close(fd);
        return QStringLiteral("cannot pin: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    }
    ::close(placeholder);
    m_path = QFile::decodeName(target);
    const QByteArray source = "/proc/self/fd/" + QByteArray::number(fd);
    const bool mounted = ::mount(source.constData(), target.constData(), nullptr, MS_BIND, nullptr) == 0;
    const int mountError = errno;
    ::close(fd);
    if (!mounted) {
        release();
        return QStringLiteral("cannot pin: %1").arg(QString::fromLocal8Bit(std::strerror(mountError)));
    }
    m_mounted = true;
    return QString();
}

void PinnedSocket::release()
{
    if (m_path.isEmpty())
        return;
    const QByteArray native = QFile::encodeName(m_path);
    if (m_mounted)
        ::umount2(native.constData(), MNT_DETACH);
    ::unlink(native.constData());
    m_mounted = false;
    m_path.clear();
}

bool PinnedSocket::useOwnMounts(QString *error)
{
    // A copy of the mounts that still sees new ones (a user's runtime folder
    // mounted at login) but shows none of ours to anyone.
    if (::unshare(CLONE_NEWNS) != 0
        || ::mount(nullptr, "/", nullptr, MS_REC | MS_SLAVE, nullptr) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}
