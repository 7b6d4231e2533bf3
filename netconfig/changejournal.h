#pragma once

#include "kernelroutes.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>

namespace netconfig {

// What one tunnel changes on the machine, recorded in a file of its own in
// the journal folder before each change is made (a new file beside it,
// synced, renamed over it), and removed once everything is back. A service
// or program that died with a tunnel up leaves its record behind; the next
// start undoes it with recover(): OpenVPN still running is ended, routes the
// tunnel added go, routes it removed come back, IPv6's block routes and the
// firewall table go, and the resolver file gets its content from before.
//
//   ChangeJournal journal(folder);      // nothing written yet
//   journal.routesBefore(table);        // then let OpenVPN change them
//   ...
//   journal.finish();                   // all put back: the record goes
class ChangeJournal
{
public:
    // A record in `folder` (made 0700 when missing). With an empty folder
    // nothing is ever written.
    explicit ChangeJournal(const QString &folder);
    // Keeps the record unless finish() was called: what it names may still
    // be on the machine.
    ~ChangeJournal();
    ChangeJournal(const ChangeJournal &) = delete;
    ChangeJournal &operator=(const ChangeJournal &) = delete;

    // Each returns false when the record could not be written; the change is
    // made all the same (a tunnel without its record beats no tunnel), and
    // the failure logged.
    bool openVpnStarted(qint64 pid);
    // The main table as it was at --up, and the server OpenVPN talks to.
    bool routesBefore(const KernelRoutes &routes, const QString &server);
    bool routesChanged(const KernelRoutes &added, const KernelRoutes &removed);
    bool blockRoute(bool present, const QString &destination, int metric);
    // `before` is what the resolver file held, `written` what comes now.
    bool resolverFile(const QString &path, const QByteArray &before, const QByteArray &written);
    bool resolverFileRestored();
    bool firewallTable(bool present);
    // Everything is back: the record goes.
    void finish();

    QString path() const { return m_path; }

    // How recover() changes the machine; tests pass their own.
    struct Undo
    {
        std::function<bool(bool add, const KernelRoute &route)> changeRoute;
        std::function<bool(bool add, const QString &destination, int metric)> changeBlockRoute;
        std::function<std::optional<KernelRoutes>()> readRoutes;
        std::function<bool()> removeFirewallTable;
        std::function<bool(const QString &path, const QByteArray &content)> writeResolverFile;
    };
    static Undo kernelUndo();
    // Undoes every record in `folder` whose writer is gone (its process, by
    // pid and start time) and removes it; the number of records undone.
    static int recover(const QString &folder, const Undo &undo = kernelUndo());

    // A process by pid and start time, for telling whether it still runs
    // and is the same one (a pid is reused).
    struct ProcessId
    {
        qint64 pid = 0;
        qint64 startTime = -1; // in clock ticks after boot, /proc/<pid>/stat
        QString program;       // /proc/<pid>/exe
        bool isAlive() const;
        static ProcessId of(qint64 pid);
    };

private:
    bool write();

    QString m_folder;
    QString m_path;
    QJsonObject m_record;
    bool m_finished = false;
    bool m_heldResolver = false; // as of the last write
};

} // namespace netconfig
