#pragma once

#include <QString>

#include <sys/types.h>

// The caller's management socket, held by its inode rather than its name.
// OpenVPN runs as root and connects by path; the caller owns the folder and
// could swap the checked socket for a link to someone else's between our check
// and OpenVPN's connect. OpenVPN is given our own descriptor's entry in /proc
// instead (/proc/<service pid>/fd/N of an O_PATH descriptor): connecting
// there reaches the inode we checked, whatever its name has become, and needs
// no mount.
class PinnedSocket
{
public:
    PinnedSocket() = default;
    ~PinnedSocket(); // lets the inode go
    PinnedSocket(const PinnedSocket &) = delete;
    PinnedSocket &operator=(const PinnedSocket &) = delete;

    // Checks the socket at `path` as CallerCheck::managementSocketProblem does,
    // then holds exactly the inode it checked. Returns why it refused ("" on
    // success); the reason is for the log only, since it describes paths the
    // caller may not be able to see.
    QString pin(const QString &path, uid_t caller);

    // Where OpenVPN connects; empty until pinned.
    QString path() const { return m_path; }
    void release();

private:
    QString m_path;
    int m_fd = -1;
};
