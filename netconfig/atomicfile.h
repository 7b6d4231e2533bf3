#pragma once

#include <QByteArray>
#include <QString>

namespace netconfig {

// All of `content` to `fd`, across short writes and signals.
bool writeAll(int fd, const QByteArray &content);

// Replaces the file at `path` so that a reader, also after a power cut, sees
// the old content or the new, never half of one: a new file beside it,
// synced, renamed over it, and the folder synced.
bool replaceFile(const QString &path, const QByteArray &content);

} // namespace netconfig
