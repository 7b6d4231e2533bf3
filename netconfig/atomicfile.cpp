/*
 * Writes files so that a crash or a concurrent reader never sees a partial one. writeAll loops
 * over write or pwrite until every byte is out. replaceFile writes into a mkstemp sibling,
 * optionally fsyncs it, and renames it over the target. When durable, it then fsyncs the
 * containing folder so the rename itself persists.
 */
#include "atomicfile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace netconfig {

bool writeAll(int fd, const QByteArray &content, off_t offset)
{
    qsizetype written = 0;
    while (written < content.size()) {
        const char *from = content.constData() + written;
        const size_t size = size_t(content.size() - written);
        // A negative offset means the descriptor's own position; otherwise pwrite places each
        // chunk at offset plus bytes done, e.g. offset 100 after 40 bytes writes at 140.
        const ssize_t n = offset < 0 ? ::write(fd, from, size) : ::pwrite(fd, from, size, offset + written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

bool replaceFile(const QString &path, const QByteArray &content, bool durable)
{
    QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    bool ok = writeAll(fd, content) && (!durable || ::fsync(fd) == 0);
    // Close runs even after a failed write, so the descriptor is always released, and its own
    // failure also makes the replace fail.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.constData(), QFile::encodeName(path).constData()) == 0;
    if (!ok) {
        ::unlink(temporary.constData());
        return false;
    }
    if (!durable)
        return true;
    // The folder sync is best effort: the new content is already in place, so a failure here still
    // returns true.
    const int folder = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

} // namespace netconfig
