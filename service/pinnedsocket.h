#pragma once

#include <QString>

#include <sys/types.h>

// The caller's management socket, held by its inode rather than its name.
// OpenVPN runs as root and connects by path; the caller owns the folder and
// could swap the checked socket for a link to someone else's between our check
// and OpenVPN's connect. A bind mount of the checked inode into our private
// folder is what OpenVPN is given instead, so it reaches the checked socket or
// nothing.
class PinnedSocket
{
public:
    PinnedSocket() = default;
    ~PinnedSocket(); // takes the mount and its file away
    PinnedSocket(const PinnedSocket &) = delete;
    PinnedSocket &operator=(const PinnedSocket &) = delete;

    // Checks the socket at `path` as CallerCheck::managementSocketProblem does,
    // then pins exactly the inode it checked under `privateDir`. Returns why it
    // refused or failed ("" on success).
    QString pin(const QString &path, uid_t caller, const QString &privateDir);

    // Where OpenVPN connects; empty until pinned.
    QString path() const { return m_path; }
    void release();

    // Gives the service mounts of its own, so that pins are seen by nobody
    // else and go with the service. Call before any thread starts.
    static bool useOwnMounts(QString *error);

private:
    QString m_path;
    bool m_mounted = false;
};
