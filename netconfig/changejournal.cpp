/*
 * Keeps one JSON record per tunnel of the changes it makes to the machine, and undoes abandoned
 * records at startup. Each note edits m_record and calls write(), which replaces the record file
 * whole; the file is synced to disk only while it holds a resolver entry or has just dropped one.
 * finish() deletes the file. recover() scans the folder, skips files whose writer pid and start
 * time still match a live process, and loads and deletes the rest. It then undoes in a fixed order
 * through the Undo callbacks: recorded OpenVPN killed, block and main routes put back, resolver
 * file rolled back in rounds, firewall table removed last.
 */
#include "changejournal.h"

#include "atomicfile.h"
#include "firewallblock.h"
#include "systemdns.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace netconfig {

namespace {

// Record files start with kPrefix and end with kSuffix; recover() matches by the prefix alone, so
// the ".XXXXXX" temporary siblings left by replaceFile are found too.
const QString kPrefix = QStringLiteral("tunnel-");
const QString kSuffix = QStringLiteral(".json");
// How long a recovered OpenVPN may take to go after SIGKILL.
constexpr int kKillWaitMs = 2000;

QJsonObject toJson(const KernelRoute &route)
{
    return QJsonObject{{QStringLiteral("family"), route.family},       {QStringLiteral("destination"), route.destination},
                       {QStringLiteral("gateway"), route.gateway},     {QStringLiteral("device"), route.device},
                       {QStringLiteral("metric"), route.metric},       {QStringLiteral("protocol"), route.protocol}};
}

KernelRoute routeFrom(const QJsonValue &value)
{
    const QJsonObject object = value.toObject();
    KernelRoute route;
    // Anything but 6, including a missing key, reads as family 4.
    route.family = object.value(QLatin1String("family")).toInt() == 6 ? 6 : 4;
    route.destination = object.value(QLatin1String("destination")).toString();
    route.gateway = object.value(QLatin1String("gateway")).toString();
    route.device = object.value(QLatin1String("device")).toString();
    route.metric = object.value(QLatin1String("metric")).toInt();
    route.protocol = object.value(QLatin1String("protocol")).toString();
    return route;
}

QJsonArray toJson(const KernelRoutes &routes)
{
    QJsonArray array;
    for (const KernelRoute &route : routes)
        array.append(toJson(route));
    return array;
}

KernelRoutes routesFrom(const QJsonValue &value)
{
    KernelRoutes routes;
    for (const QJsonValue &route : value.toArray())
        routes.append(routeFrom(route));
    return routes;
}

QJsonObject toJson(const ChangeJournal::ProcessId &process)
{
    return QJsonObject{{QStringLiteral("pid"), process.pid},
                       {QStringLiteral("start"), process.startTime},
                       {QStringLiteral("program"), process.program}};
}

ChangeJournal::ProcessId processFrom(const QJsonValue &value)
{
    const QJsonObject object = value.toObject();
    ChangeJournal::ProcessId process;
    process.pid = qint64(object.value(QLatin1String("pid")).toDouble());
    // A missing start defaults to -1 and a missing pid to 0; either makes endOpenVpn return
    // without killing anything.
    process.startTime = qint64(object.value(QLatin1String("start")).toDouble(-1));
    process.program = object.value(QLatin1String("program")).toString();
    return process;
}

// "tunnel-<pid>-<start>-<n>.json" and its temporary files: the writer.
ChangeJournal::ProcessId writerOfName(const QString &name)
{
    // Example: "tunnel-412-9876-0.json.Ab12Cd" loses the prefix, keeps the text before the first
    // dot, "412-9876-0", and splits to pid 412, start 9876. Any other shape leaves pid 0, which
    // isAlive() reports as gone, so recover() treats the file as abandoned.
    const QStringList parts = name.mid(kPrefix.size()).section(QLatin1Char('.'), 0, 0).split(QLatin1Char('-'));
    ChangeJournal::ProcessId writer;
    if (parts.size() == 3) {
        writer.pid = parts.at(0).toLongLong();
        writer.startTime = parts.at(1).toLongLong();
    }
    return writer;
}

bool isHostRoute(const KernelRoute &route)
{
    // A destination without a prefix length, or one ending in /32 or /128, names a single host.
    return !route.destination.contains(QLatin1Char('/')) || route.destination.endsWith(QLatin1String("/32")) ||
           route.destination.endsWith(QLatin1String("/128"));
}

QString hostOf(const KernelRoute &route)
{
    return route.destination.section(QLatin1Char('/'), 0, 0);
}

bool deviceExists(const QString &device)
{
    // Routes are put back only on devices that still exist, checked through their sysfs entry.
    return !device.isEmpty() && QFileInfo::exists(QStringLiteral("/sys/class/net/") + device);
}

void endOpenVpn(const ChangeJournal::ProcessId &recorded)
{
    // An empty program is refused, so a kill needs the executable to match as well as the pid and
    // start time.
    if (recorded.pid <= 0 || recorded.program.isEmpty() || !recorded.isAlive())
        return;
    // Only that very process: its pid, start time and program all match.
    if (::kill(pid_t(recorded.pid), SIGKILL) != 0)
        return;
    qInfo().noquote() << "Journal: OpenVPN of an earlier run ended, pid" << recorded.pid;
    // Polls every 10 ms for up to kKillWaitMs, so undoing starts once the process is gone or the
    // wait runs out; a timeout just moves on.
    for (int waited = 0; waited < kKillWaitMs && recorded.isAlive(); waited += 10)
        QThread::msleep(10);
}

// The routes one record's tunnel changed, put back as before it: those it
// added go (when its route-up was never recorded, the host routes to its
// server and home gateways that are new), the defaults it removed come back
// on devices that are still there.
void undoRoutes(const QJsonObject &record, const ChangeJournal::Undo &undo)
{
    if (!record.contains(QLatin1String("before")))
        return;
    // The live table is read once; every add and remove below is checked against this snapshot, so
    // routes already gone are not deleted and routes already present are not added again.
    const std::optional<KernelRoutes> now = undo.readRoutes();
    if (!now) {
        qCritical().noquote() << "Journal Error: routes unreadable";
        return;
    }
    const KernelRoutes before = routesFrom(record.value(QLatin1String("before")));
    KernelRoutes added, removed;
    if (record.contains(QLatin1String("added"))) {
        added = routesFrom(record.value(QLatin1String("added")));
        removed = routesFrom(record.value(QLatin1String("removed")));
    } else {
        QStringList hosts{record.value(QLatin1String("server")).toString()};
        for (const KernelRoute &route : before) {
            if (route.destination == QLatin1String("default"))
                hosts << route.gateway;
        }
        for (const KernelRoute &route : *now) {
            if (!before.contains(route) && isHostRoute(route) && hosts.contains(hostOf(route)))
                added.append(route);
        }
        for (const KernelRoute &route : before) {
            if (route.destination == QLatin1String("default") && !now->contains(route))
                removed.append(route);
        }
    }
    for (const KernelRoute &route : added) {
        if (now->contains(route) && undo.changeRoute(false, route))
            qInfo().noquote() << "Journal: route removed" << route.destination << "dev" << route.device;
    }
    for (const KernelRoute &route : removed) {
        if (!now->contains(route) && deviceExists(route.device) && undo.changeRoute(true, route))
            qInfo().noquote() << "Journal: route put back" << route.destination << "dev" << route.device;
    }
}

QByteArray readFile(const QString &path, bool *ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    // Callers get an empty array when the file cannot be opened and must check *ok to tell that
    // from an empty file.
    return *ok ? file.readAll() : QByteArray();
}

} // namespace

ChangeJournal::ProcessId ChangeJournal::ProcessId::of(qint64 pid)
{
    ProcessId process;
    process.pid = pid;
    bool ok = false;
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid), &ok);
    // The name in parentheses may hold anything, spaces and ')' too.
    const int end = stat.lastIndexOf(')');
    // An unreadable stat, as for a pid that no longer exists, leaves startTime at -1, which
    // isAlive() reads as dead.
    if (!ok || end < 0)
        return process;
    // end + 2 skips the ')' and the space after it, so fields start at the state letter.
    const QList<QByteArray> fields = stat.mid(end + 2).split(' ');
    // State is field 3, start time field 22: index 0 and 19 after the name.
    if (fields.size() > 19 && fields.at(0) != "Z" && fields.at(0) != "X")
        process.startTime = fields.at(19).toLongLong();
    // For a process that is gone the link cannot be read, and the program comes back empty.
    process.program = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    return process;
}

bool ChangeJournal::ProcessId::isAlive() const
{
    if (pid <= 0 || startTime < 0)
        return false;
    const ProcessId now = of(pid);
    // Alive means a fresh read of the same pid gives the same start time and, when a program was
    // recorded, the same executable; a reused pid started at another tick fails the first test.
    return now.startTime == startTime && (program.isEmpty() || now.program == program);
}

ChangeJournal::ChangeJournal(const QString &folder)
    : m_folder(folder)
{
    if (m_folder.isEmpty())
        return;
    // Counts journals made in this process, so two tunnels in one process get distinct file names.
    static std::atomic<int> records{0};
    // The name carries this process's pid and start time, so recover() can tell from the name
    // alone whether its writer still runs.
    const ProcessId writer = ProcessId::of(::getpid());
    m_path = QStringLiteral("%1/%2%3-%4-%5%6")
                 .arg(m_folder, kPrefix)
                 .arg(writer.pid)
                 .arg(writer.startTime)
                 .arg(records++)
                 .arg(kSuffix);
    // Only the writer is held in memory; nothing reaches disk until the first change is noted.
    m_record.insert(QStringLiteral("writer"), toJson(writer));
}

ChangeJournal::~ChangeJournal() = default;

bool ChangeJournal::write()
{
    // A journal with no folder, or one already finished, reports success without writing, so a
    // finished record is never recreated.
    if (m_path.isEmpty() || m_finished)
        return true;
    // Only the resolver file outlives a reboot; routes, the firewall table and
    // OpenVPN go with it. So only a record that holds, or held, the resolver
    // file must survive a power cut, and the connect waits for no disk
    // before then.
    const bool holdsResolver = m_record.contains(QLatin1String("resolver"));
    const bool durable = holdsResolver || m_heldResolver;
    // m_heldResolver makes the first write after the resolver entry goes durable too, so the
    // removal itself reaches the disk.
    m_heldResolver = holdsResolver;
    // The folder is made private on every write; failing to create it, chmod it or replace the
    // file returns false with errno's text logged.
    if (!QDir().mkpath(m_folder) || ::chmod(QFile::encodeName(m_folder).constData(), 0700) != 0 ||
        !replaceFile(m_path, QJsonDocument(m_record).toJson(QJsonDocument::Compact), durable)) {
        qCritical().noquote() << "Journal Write Error:" << QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

bool ChangeJournal::openVpnStarted(qint64 pid)
{
    // The start time and executable are captured at the call, so recover() later kills only this
    // very process and not a later holder of the pid.
    m_record.insert(QStringLiteral("openvpn"), toJson(ProcessId::of(pid)));
    return write();
}

bool ChangeJournal::routesBefore(const KernelRoutes &routes, const QString &server)
{
    // A restart notes the table again; what the first --up saw stays.
    if (m_record.contains(QLatin1String("before")))
        return true;
    m_record.insert(QStringLiteral("before"), toJson(routes));
    // The server is kept for the inferred undo when no route change was ever recorded.
    m_record.insert(QStringLiteral("server"), server);
    return write();
}

bool ChangeJournal::routesChanged(const KernelRoutes &added, const KernelRoutes &removed)
{
    // Merges into what earlier calls recorded, skipping duplicates: added {A} and then {A, B}
    // stores {A, B}.
    KernelRoutes allAdded = routesFrom(m_record.value(QLatin1String("added")));
    KernelRoutes allRemoved = routesFrom(m_record.value(QLatin1String("removed")));
    for (const KernelRoute &route : added) {
        if (!allAdded.contains(route))
            allAdded.append(route);
    }
    for (const KernelRoute &route : removed) {
        if (!allRemoved.contains(route))
            allRemoved.append(route);
    }
    m_record.insert(QStringLiteral("added"), toJson(allAdded));
    m_record.insert(QStringLiteral("removed"), toJson(allRemoved));
    return write();
}

bool ChangeJournal::blockRoute(bool present, const QString &destination, int metric)
{
    QJsonArray block = m_record.value(QLatin1String("block")).toArray();
    const QJsonObject route{{QStringLiteral("destination"), destination}, {QStringLiteral("metric"), metric}};
    // Entries match on destination and metric together; noting a present entry twice, or removing
    // an absent one, returns true without a write.
    const bool noted = block.contains(route);
    if (present == noted)
        return true;
    if (present)
        block.append(route);
    else
        block.removeAt(int(std::find(block.begin(), block.end(), QJsonValue(route)) - block.begin()));
    m_record.insert(QStringLiteral("block"), block);
    return write();
}

bool ChangeJournal::resolverFile(const QString &path, const QByteArray &before, const QByteArray &written)
{
    // Contents go in as Base64 strings, since JSON holds text and the file's bytes may be
    // anything.
    m_record.insert(QStringLiteral("resolver"),
                    QJsonObject{{QStringLiteral("path"), path},
                                {QStringLiteral("before"), QString::fromLatin1(before.toBase64())},
                                {QStringLiteral("written"), QString::fromLatin1(written.toBase64())}});
    return write();
}

bool ChangeJournal::resolverFileRestored()
{
    if (!m_record.contains(QLatin1String("resolver")))
        return true;
    m_record.remove(QStringLiteral("resolver"));
    return write();
}

bool ChangeJournal::firewallTable(bool present)
{
    // A missing key reads as false, so firewallTable(false) on a fresh record writes nothing.
    if (m_record.value(QLatin1String("firewall")).toBool() == present)
        return true;
    m_record.insert(QStringLiteral("firewall"), present);
    return write();
}

void ChangeJournal::finish()
{
    if (m_path.isEmpty() || m_finished)
        return;
    // m_finished is set before the remove, so later notes neither write nor recreate the file even
    // when the removal failed.
    m_finished = true;
    QFile::remove(m_path);
}

ChangeJournal::Undo ChangeJournal::kernelUndo()
{
    Undo undo;
    // Binds each undo action to the real kernel route, firewall and resolver helpers.
    undo.changeRoute = netconfig::changeRoute;
    undo.changeBlockRoute = changeUnreachableRoute;
    undo.readRoutes = [] { return readKernelRoutes(); };
    undo.removeFirewallTable = [] { return FirewallBlock::instance().removeTable(); };
    undo.writeResolverFile = [](const QString &path, const QByteArray &content) {
        return SystemDns::putBack(path, content);
    };
    return undo;
}

int ChangeJournal::recover(const QString &folder, const Undo &undo)
{
    QDir dir(folder);
    QList<QJsonObject> records;
    // Sorted by name, so records and their temporary siblings come in a stable order.
    const QStringList names = dir.entryList({kPrefix + QLatin1Char('*')}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        if (writerOfName(name).isAlive())
            continue; // a running program's tunnel
        if (name.endsWith(kSuffix)) {
            bool ok = false;
            // A file that is empty, unreadable or not a JSON object gives an empty object and is
            // logged; it is still removed below.
            const QJsonObject record = QJsonDocument::fromJson(readFile(dir.filePath(name), &ok)).object();
            if (!record.isEmpty())
                records.append(record);
            else
                qCritical().noquote() << "Journal Error: unreadable record";
        }
        // A temporary file never renamed is an older state of the record beside it.
        QFile::remove(dir.filePath(name));
    }
    if (records.isEmpty())
        return 0;
    // OpenVPN first: it must not change anything while the rest is undone.
    for (const QJsonObject &record : qAsConst(records))
        endOpenVpn(processFrom(record.value(QLatin1String("openvpn"))));
    bool firewall = false;
    // Per record, block routes go first, then main routes; the firewall flag is ORed over all
    // records so the table is removed at most once.
    for (const QJsonObject &record : qAsConst(records)) {
        for (const QJsonValue &block : record.value(QLatin1String("block")).toArray()) {
            const QJsonObject route = block.toObject();
            undo.changeBlockRoute(false, route.value(QLatin1String("destination")).toString(),
                                  route.value(QLatin1String("metric")).toInt());
        }
        undoRoutes(record, undo);
        firewall = firewall || record.value(QLatin1String("firewall")).toBool();
    }
    // A tunnel that took the resolver file over from another wrote what the
    // other had written as its "before": undoing in any order until nothing
    // of ours is left reaches the file from before the first.
    for (int round = 0; round < records.size(); ++round) {
        // Bounded by the record count. Example: A (before X, written Y) and B (before Y, written
        // Z) with the file at Z. Round one puts back Y through B, round two X through A, and round
        // three changes nothing and stops.
        bool changed = false;
        for (const QJsonObject &record : qAsConst(records)) {
            const QJsonObject resolver = record.value(QLatin1String("resolver")).toObject();
            if (resolver.isEmpty())
                continue;
            const QString path = resolver.value(QLatin1String("path")).toString();
            const QByteArray before = QByteArray::fromBase64(resolver.value(QLatin1String("before")).toString().toLatin1());
            const QByteArray written = QByteArray::fromBase64(resolver.value(QLatin1String("written")).toString().toLatin1());
            bool ok = false;
            // A record acts only while the file holds exactly what it wrote; a file since changed
            // by someone else, or a record whose before equals written, is left alone.
            if (readFile(path, &ok) == written && ok && before != written && undo.writeResolverFile(path, before)) {
                qInfo() << "Journal: resolver file put back";
                changed = true;
            }
        }
        if (!changed)
            break;
    }
    // Last: until everything else is back nothing leaves outside the tunnel.
    if (firewall && undo.removeFirewallTable())
        qInfo() << "Journal: firewall table removed";
    // Counts the records read, whether or not each undo step succeeded.
    return int(records.size());
}

} // namespace netconfig
