#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace netconfig {

// All of `content` to `fd`, across short writes and signals: at the file's
// position, or from `offset` on.
bool writeAll(int fd, const QByteArray &content, off_t offset = -1);

// Replaces the file at `path` so that a reader sees the old content or the
// new, never half of one: a new file beside it, renamed over it. `durable`:
// also after a power cut (the new file and the folder synced first).
bool replaceFile(const QString &path, const QByteArray &content, bool durable = true);

} // namespace netconfig
