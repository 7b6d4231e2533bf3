#include "systemdns.h"

#include "atomicfile.h"
#include "runtool.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusMetaType>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

namespace netconfig {

namespace {

// Who has a resolver file, and who waits for it, by the file's path.
struct ResolverFile
{
    SystemDns *owner = nullptr;
    std::deque<SystemDns *> waiting;
};

// Never destroyed: tunnels of a program may end at static destruction, in no
// order relative to this.
QHash<QString, ResolverFile> &resolverFiles()
{
    static auto *files = new QHash<QString, ResolverFile>;
    return *files;
}

} // namespace

// systemd-resolved's link settings as its D-Bus interface has them:
// a(iay) for SetLinkDNS, a(sb) for SetLinkDomains.
struct ResolvedAddress
{
    int family = 0;
    QByteArray address;
};
struct ResolvedDomain
{
    QString domain;
    bool routeOnly = false;
};

} // namespace netconfig

Q_DECLARE_METATYPE(netconfig::ResolvedAddress)
Q_DECLARE_METATYPE(netconfig::ResolvedDomain)
Q_DECLARE_METATYPE(QList<netconfig::ResolvedAddress>)
Q_DECLARE_METATYPE(QList<netconfig::ResolvedDomain>)

namespace netconfig {

QDBusArgument &operator<<(QDBusArgument &argument, const ResolvedAddress &address)
{
    argument.beginStructure();
    argument << address.family << address.address;
    argument.endStructure();
    return argument;
}
const QDBusArgument &operator>>(const QDBusArgument &argument, ResolvedAddress &address)
{
    argument.beginStructure();
    argument >> address.family >> address.address;
    argument.endStructure();
    return argument;
}
QDBusArgument &operator<<(QDBusArgument &argument, const ResolvedDomain &domain)
{
    argument.beginStructure();
    argument << domain.domain << domain.routeOnly;
    argument.endStructure();
    return argument;
}
const QDBusArgument &operator>>(const QDBusArgument &argument, ResolvedDomain &domain)
{
    argument.beginStructure();
    argument >> domain.domain >> domain.routeOnly;
    argument.endStructure();
    return argument;
}

namespace {

// Where the lines a resolver reads (not blank, not a comment) start.
QVector<int> activeLines(const QByteArray &text)
{
    QVector<int> starts;
    for (int at = 0; at < text.size();) {
        if (!QByteArray("#;\r\n").contains(text.at(at)))
            starts << at;
        const int end = text.indexOf('\n', at);
        if (end < 0)
            break;
        at = end + 1;
    }
    return starts;
}

constexpr useconds_t kStaleReaderGraceUs = 2000;

// Lines that come back: `now` is `content` with some of its lines switched off.
bool comesBack(const QByteArray &now, const QByteArray &content)
{
    const QVector<int> lines = activeLines(content);
    bool back = now.size() >= content.size();
    for (int at = 0; back && at < content.size(); ++at)
        back = now.at(at) == content.at(at) || (now.at(at) == '#' && lines.contains(at));
    return back;
}

// The text before may end without a line break.
QByteArray appended(const QByteArray &now, const QByteArray &content)
{
    return (now.isEmpty() || now.endsWith('\n') ? QByteArray() : QByteArray("\n")) + content;
}

// What rewriteInPlace() leaves when the file holds `now`.
QByteArray inPlaceResult(const QByteArray &now, const QByteArray &content)
{
    if (comesBack(now, content))
        return content;
    QByteArray left = now;
    for (const int at : activeLines(now))
        left[at] = '#';
    return left + appended(now, content);
}

// Waits out the rest of the readers' grace that began at `since`.
void awaitReaders(const QElapsedTimer &since)
{
    const qint64 left = qint64(kStaleReaderGraceUs) - since.nsecsElapsed() / 1000;
    if (left > 0)
        ::usleep(useconds_t(left));
}

// A file that cannot be replaced (a mount point) is changed where it is, and
// a reader must never see it empty or with a line cut short, as it would
// between a truncate and a write, or in the middle of a write over text it
// is reading. Only steps that a reader sees whole or not at all are taken:
// bytes appended as comments (a page at a time, all comment), one byte
// written (a line switched on or off through its first byte), a truncate
// (a reader still copying sees zero bytes past the end, which resolvers
// read as the end of the line).
// `content` comes in after the text that is there, its lines switched on,
// then the lines before it switched off; text that is `content` with some
// lines switched off (what an earlier change left) gets them back, and the
// rest is cut off. *left is what the file holds afterwards.
// `meanwhile` (when given) runs while readers are waited for.
bool rewriteInPlace(const QByteArray &path, const QByteArray &content, QByteArray *left, QString *error,
                    const std::function<void()> &meanwhile)
{
    const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
    bool ok = fd >= 0;
    QByteArray now;
    while (ok) {
        char chunk[4096];
        const ssize_t n = ::pread(fd, chunk, sizeof chunk, now.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        now.append(chunk, int(n));
    }
    const auto setByte = [fd](char byte, int at) { return writeAll(fd, QByteArray(1, byte), at); };
    const QVector<int> lines = activeLines(content);
    *left = inPlaceResult(now, content);
    if (ok && comesBack(now, content)) {
        bool switched = false;
        for (const int at : lines) {
            if (now.at(at) != content.at(at)) {
                ok = ok && setByte(content.at(at), at);
                switched = true;
            }
        }
        // A reader that copied the start before those lines came back must be
        // done before the tail it may still be copying goes.
        QElapsedTimer since;
        since.start();
        if (meanwhile)
            meanwhile();
        if (switched)
            awaitReaders(since);
        ok = ok && ::ftruncate(fd, content.size()) == 0;
    } else if (ok) {
        const QByteArray added = appended(now, content);
        const int from = now.size() + added.size() - content.size();
        QByteArray asComments = added;
        for (const int at : lines)
            asComments[from - now.size() + at] = '#';
        ok = writeAll(fd, asComments, now.size());
        for (const int at : lines)
            ok = ok && setByte(content.at(at), from + at);
        // A reader takes the file's length before it copies the bytes: one
        // that took the old length must be done before the old lines go, or
        // it could find none in force.
        QElapsedTimer since;
        since.start();
        if (meanwhile)
            meanwhile();
        awaitReaders(since);
        for (const int at : activeLines(now))
            ok = ok && setByte('#', at);
    }
    if (!ok)
        *error = QString::fromLocal8Bit(std::strerror(errno));
    if (fd >= 0)
        ::close(fd);
    return ok;
}

const QString kResolvedState = QStringLiteral("/run/systemd/resolve");

QByteArray readAll(const QString &path, bool *ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    return *ok ? file.readAll() : QByteArray();
}

} // namespace

SystemDns::Method SystemDns::detect(const QString &resolvConf)
{
    if (!QFileInfo(kResolvedState).isDir())
        return Method::ResolvConf;
    // Only a resolver file that sends lookups to systemd-resolved makes its
    // per-link servers count.
    const QString target = QFileInfo(resolvConf).canonicalFilePath();
    bool ok = false;
    if (target.startsWith(kResolvedState + QLatin1Char('/')) ||
        readAll(resolvConf, &ok).contains("nameserver 127.0.0.53"))
        return Method::Resolved;
    return Method::ResolvConf;
}

SystemDns::SystemDns(Method method, const QString &resolvConf)
    : m_method(method), m_resolvConf(resolvConf)
{}

SystemDns::~SystemDns()
{
    auto file = resolverFiles().find(m_resolvConf);
    if (file == resolverFiles().end())
        return;
    file->waiting.erase(std::remove(file->waiting.begin(), file->waiting.end(), this), file->waiting.end());
    if (file->owner == this)
        file->owner = nullptr;
    if (!file->owner && file->waiting.empty())
        resolverFiles().erase(file);
}

QByteArray SystemDns::resolvConfFor(const TunnelSettings &settings)
{
    QByteArray text = "# DNS of the VPN tunnel on " + settings.device.toUtf8() +
                      "; the earlier file comes back when the tunnel ends.\n";
    for (const QString &server : settings.dnsServers)
        text += "nameserver " + server.toLatin1() + '\n';
    if (!settings.searchDomains.isEmpty())
        text += "search " + settings.searchDomains.join(QLatin1Char(' ')).toLatin1() + '\n';
    return text;
}

void SystemDns::apply(const TunnelSettings &settings, Done done, std::function<void()> meanwhile)
{
    if (meanwhile) {
        // Once, whichever way the apply goes: during a wait, else before done.
        auto pending = std::make_shared<std::function<void()>>(std::move(meanwhile));
        m_meanwhile = [pending] {
            if (const std::function<void()> run = std::exchange(*pending, nullptr))
                run();
        };
        done = [this, run = m_meanwhile, done](bool ok) {
            run();
            m_meanwhile = nullptr;
            done(ok);
        };
    }
    m_error.clear();
    if (m_method == Method::ResolvConf && !settings.dnsServers.isEmpty()) {
        ResolverFile &file = resolverFiles()[m_resolvConf];
        if (m_waiting || (file.owner && file.owner != this)) {
            // Its turn comes when the owner gives the file back.
            m_settings = settings;
            if (!m_waiting)
                file.waiting.push_back(this);
            m_waiting = true;
            qInfo() << "Tunnel DNS Waiting: another tunnel has the resolver file";
            done(true);
            return;
        }
        // A restart: the file stays ours, with what it had before the first.
        if (m_applied) {
            if (!(settings == m_settings)) {
                const QByteArray wanted = resolvConfFor(settings);
                const QByteArray expected = journalChange(wanted);
                QByteArray written;
                if (!writeResolvConf(wanted, &written)) {
                    done(false);
                    return;
                }
                noteWritten(expected, written);
                m_written = written;
                m_settings = settings;
            }
            done(true);
            return;
        }
    }
    if (m_applied) {
        restore([this, settings, done](bool ok) {
            if (ok)
                apply(settings, done);
            else
                done(false);
        });
        return;
    }
    if (settings.dnsServers.isEmpty()) {
        done(true);
        return;
    }
    if (m_method == Method::Resolved)
        applyResolved(settings, std::move(done));
    else
        applyResolvConf(settings, std::move(done));
}

void SystemDns::applyResolved(const TunnelSettings &settings, Done done)
{
    m_device = settings.device;
    m_link = int(::if_nametoindex(m_device.toLatin1().constData()));
    if (m_link <= 0) {
        m_error = QStringLiteral("no link %1").arg(m_device);
        done(false);
        return;
    }
    const QStringList servers = settings.dnsServers;
    QList<ResolvedAddress> addresses;
    for (const QString &server : servers) {
        ResolvedAddress address;
        unsigned char binary[16];
        address.family = server.contains(QLatin1Char(':')) ? AF_INET6 : AF_INET;
        if (::inet_pton(address.family, server.toLatin1().constData(), binary) != 1)
            continue;
        address.address = QByteArray(reinterpret_cast<const char *>(binary), address.family == AF_INET6 ? 16 : 4);
        addresses << address;
    }
    // Every lookup goes to the tunnel ("~." routes all names to this link);
    // the search domains complete short names.
    QList<ResolvedDomain> domains{{QStringLiteral("."), true}};
    for (const QString &domain : settings.searchDomains)
        domains << ResolvedDomain{domain, false};
    const QString what = m_device + QLatin1Char(' ') + servers.join(QLatin1Char(' '));
    const std::function<void()> meanwhile = std::exchange(m_meanwhile, nullptr);
    callResolved(QStringLiteral("SetLinkDNS"), {m_link, QVariant::fromValue(addresses)}, what, [=](bool ok) {
        auto finish = [=](bool applied) {
            m_applied = applied;
            if (applied) {
                qInfo().noquote() << "Tunnel DNS Applied:" << servers.join(QLatin1Char(' '));
                done(true);
                return;
            }
            // A refused step leaves the link as it was.
            const QString error = m_error;
            callResolved(QStringLiteral("RevertLink"), {m_link}, m_device, [=](bool) {
                m_error = error;
                done(false);
            });
        };
        if (!ok) {
            finish(false);
            return;
        }
        callResolved(QStringLiteral("SetLinkDomains"), {m_link, QVariant::fromValue(domains)}, m_device, finish);
    });
    if (meanwhile)
        meanwhile();
}

void SystemDns::applyResolvConf(const TunnelSettings &settings, Done done)
{
    bool ok = false;
    m_saved = readAll(m_resolvConf, &ok);
    if (!ok) {
        m_error = QStringLiteral("cannot read ") + m_resolvConf;
        done(false);
        return;
    }
    const QByteArray wanted = resolvConfFor(settings);
    const QByteArray expected = journalChange(wanted);
    m_applied = writeResolvConf(wanted, &m_written);
    if (!m_applied) {
        done(false);
        return;
    }
    noteWritten(expected, m_written);
    m_settings = settings;
    resolverFiles()[m_resolvConf].owner = this;
    qInfo().noquote() << "Tunnel DNS Applied:" << settings.dnsServers.join(QLatin1Char(' '));
    done(m_applied);
}

void SystemDns::restore(Done done)
{
    if (m_waiting) {
        auto &waiting = resolverFiles()[m_resolvConf].waiting;
        waiting.erase(std::remove(waiting.begin(), waiting.end(), this), waiting.end());
        m_waiting = false;
    }
    if (!m_applied) {
        done(true);
        return;
    }
    m_applied = false;
    if (m_method == Method::Resolved) {
        // The link's settings go with the link; a link still there is reverted.
        callResolved(QStringLiteral("RevertLink"), {m_link}, m_device, [done](bool) {
            qInfo() << "Tunnel DNS Removed";
            done(true);
        });
        return;
    }
    bool ok = false;
    const QByteArray now = readAll(m_resolvConf, &ok);
    if (ok && now != m_written) {
        qWarning() << "Tunnel DNS Left Alone: the resolver file was changed by someone else";
    } else if (QByteArray left; !writeResolvConf(m_saved, &left)) {
        m_applied = true; // still ours: a later restore() tries again
        done(false);
        return;
    } else {
        qInfo() << "Tunnel DNS Removed";
    }
    if (m_journal)
        m_journal(m_resolvConf, {}, {});
    handOver();
    done(true);
}

void SystemDns::handOver()
{
    ResolverFile &file = resolverFiles()[m_resolvConf];
    if (file.owner == this)
        file.owner = nullptr;
    // The first waiting tunnel takes the file as it is now; its restore puts
    // back what this one left.
    while (!file.owner && !file.waiting.empty()) {
        SystemDns *next = file.waiting.front();
        file.waiting.pop_front();
        next->m_waiting = false;
        next->applyResolvConf(next->m_settings, [next](bool ok) {
            if (!ok)
                qCritical().noquote() << "Tunnel DNS Error:" << next->errorString();
        });
    }
}

QByteArray SystemDns::target() const
{
    const QString canonical = QFileInfo(m_resolvConf).canonicalFilePath();
    return QFile::encodeName(canonical.isEmpty() ? m_resolvConf : canonical);
}

QByteArray SystemDns::resultOf(const QByteArray &content) const
{
    const QByteArray path = target();
    bool ok = false;
    const QByteArray now = isMountPoint(path) ? readAll(QFile::decodeName(path), &ok) : QByteArray();
    return ok ? inPlaceResult(now, content) : content;
}

bool SystemDns::writeResolvConf(const QByteArray &content, QByteArray *left)
{
    *left = content;
    const QByteArray target = this->target();
    auto failed = [this](const QString &why) {
        m_error = QStringLiteral("cannot write %1: %2").arg(m_resolvConf, why);
        return false;
    };
    // A file mounted over the resolver file (a container's, the test lab's,
    // the unit's ReadWritePaths) cannot be renamed over (EBUSY): it alone is
    // written in place, and no temporary file is made in the folder below it.
    if (isMountPoint(target)) {
        QString why;
        return rewriteInPlace(target, content, left, &why, m_meanwhile) || failed(why);
    }
    // Elsewhere a reader sees the old file or the new one, never half of one:
    // a new file beside the real one (a link is followed, not replaced), with
    // its owner and mode, renamed over it.
    struct stat original {};
    if (::stat(target.constData(), &original) != 0)
        return failed(QString::fromLocal8Bit(std::strerror(errno)));
    QByteArray temporary = target + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return failed(QString::fromLocal8Bit(std::strerror(errno)));
    int error = 0;
    // fchown fails for a caller that is not root; such a caller's files are its own.
    if (::fchmod(fd, original.st_mode & 07777) != 0 || !writeAll(fd, content) || ::fsync(fd) != 0 ||
        (::fchown(fd, original.st_uid, original.st_gid) != 0 && ::geteuid() == 0))
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && ::rename(temporary.constData(), target.constData()) != 0)
        error = errno;
    if (!error)
        return true;
    ::unlink(temporary.constData());
    return failed(QString::fromLocal8Bit(std::strerror(error)));
}

QByteArray SystemDns::journalChange(const QByteArray &wanted)
{
    // A file changed in place holds the old lines switched off beside the new
    // ones: the journal must know what to recognise as ours, and is told it
    // before, in one write that waits for the disk.
    const QByteArray expected = m_journal ? resultOf(wanted) : wanted;
    if (m_journal)
        m_journal(m_resolvConf, m_saved, expected);
    return expected;
}

void SystemDns::noteWritten(const QByteArray &expected, const QByteArray &written)
{
    // Someone else changed the file in between.
    if (m_journal && written != expected)
        m_journal(m_resolvConf, m_saved, written);
}

bool SystemDns::putBack(const QString &path, const QByteArray &content)
{
    SystemDns dns(Method::ResolvConf, path);
    QByteArray left;
    return dns.writeResolvConf(content, &left);
}

bool SystemDns::isMountPoint(const QByteArray &path)
{
    // A mount of a file from the same file system has the same device as its
    // folder: only the mount ids tell them apart.
    struct statx file {}, folder {};
    const QByteArray parent = QFile::encodeName(QFileInfo(QFile::decodeName(path)).absolutePath());
    if (::statx(AT_FDCWD, path.constData(), 0, STATX_MNT_ID, &file) != 0 ||
        ::statx(AT_FDCWD, parent.constData(), 0, STATX_MNT_ID, &folder) != 0)
        return false;
    if ((file.stx_mask & folder.stx_mask & STATX_MNT_ID) != 0)
        return file.stx_mnt_id != folder.stx_mnt_id;
    return file.stx_dev_major != folder.stx_dev_major || file.stx_dev_minor != folder.stx_dev_minor;
}

void SystemDns::cancel()
{
    // Each waiting call reports its end (a failure) now; a late answer finds
    // nobody.
    const QList<QDBusPendingCallWatcher *> waiting = m_calls.findChildren<QDBusPendingCallWatcher *>();
    for (QDBusPendingCallWatcher *call : waiting)
        emit call->finished(call);
}

void SystemDns::callResolved(const QString &method, const QVariantList &arguments, const QString &what, Done done)
{
    static const bool registered = [] {
        qDBusRegisterMetaType<ResolvedAddress>();
        qDBusRegisterMetaType<ResolvedDomain>();
        qDBusRegisterMetaType<QList<ResolvedAddress>>();
        qDBusRegisterMetaType<QList<ResolvedDomain>>();
        return true;
    }();
    Q_UNUSED(registered)
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.resolve1"), QStringLiteral("/org/freedesktop/resolve1"),
        QStringLiteral("org.freedesktop.resolve1.Manager"), method);
    message.setArguments(arguments);
    // A resolved that hangs must not hold up the tunnel: no answer in time
    // counts as failed.
    auto *call = new QDBusPendingCallWatcher(QDBusConnection::systemBus().asyncCall(message, kToolTimeoutMs), &m_calls);
    QObject::connect(call, &QDBusPendingCallWatcher::finished, [this, call, method, what, done] {
        // Once only: the answer, the time limit or cancel(), whichever comes first.
        if (call->parent() != &m_calls)
            return;
        call->setParent(nullptr);
        call->deleteLater();
        const bool ok = call->isFinished() && !call->isError();
        if (!ok)
            m_error = QStringLiteral("%1 %2 failed: %3")
                          .arg(method, what, call->isFinished() ? call->error().message() : QStringLiteral("given up"));
        done(ok);
    });
}

} // namespace netconfig
