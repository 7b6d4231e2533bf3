#include "pinnedsocket.h"

#include "callercheck.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

PinnedSocket::~PinnedSocket()
{
    release();
}

QString PinnedSocket::pin(const QString &path, uid_t caller)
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
    m_fd = fd;
    // OpenVPN is our child and runs as root like us: it may follow our
    // descriptors in /proc (measured with OpenVPN 2.6.14, also after the
    // name was unlinked or replaced by a link).
    m_path = QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(fd);
    return QString();
}

void PinnedSocket::release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_path.clear();
}
