#include "systemdns.h"

#include "atomicfile.h"
#include "runtool.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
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

void SystemDns::apply(const TunnelSettings &settings, Done done)
{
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
                const QByteArray written = resolvConfFor(settings);
                if (m_journal)
                    m_journal(m_resolvConf, m_saved, written);
                if (!writeResolvConf(written)) {
                    done(false);
                    return;
                }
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
    const QStringList servers = settings.dnsServers;
    resolvectl(QStringList{QStringLiteral("dns"), m_device} + servers, [=](bool ok) {
        auto finish = [=](bool applied) {
            m_applied = applied;
            if (applied) {
                qInfo().noquote() << "Tunnel DNS Applied:" << servers.join(QLatin1Char(' '));
                done(true);
                return;
            }
            // A refused step leaves the link as it was.
            const QString error = m_error;
            resolvectl({QStringLiteral("revert"), m_device}, [=](bool) {
                m_error = error;
                done(false);
            });
        };
        if (!ok) {
            finish(false);
            return;
        }
        resolvectl(QStringList{QStringLiteral("domain"), m_device, QStringLiteral("~.")} + settings.searchDomains,
                   finish);
    });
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
    m_written = resolvConfFor(settings);
    if (m_journal)
        m_journal(m_resolvConf, m_saved, m_written);
    m_applied = writeResolvConf(m_written);
    if (!m_applied) {
        done(false);
        return;
    }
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
        resolvectl({QStringLiteral("revert"), m_device}, [done](bool) {
            qInfo() << "Tunnel DNS Removed";
            done(true);
        });
        return;
    }
    bool ok = false;
    const QByteArray now = readAll(m_resolvConf, &ok);
    if (ok && now != m_written) {
        qWarning() << "Tunnel DNS Left Alone: the resolver file was changed by someone else";
    } else if (!writeResolvConf(m_saved)) {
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

bool SystemDns::writeResolvConf(const QByteArray &content)
{
    const QString canonical = QFileInfo(m_resolvConf).canonicalFilePath();
    const QByteArray target = QFile::encodeName(canonical.isEmpty() ? m_resolvConf : canonical);
    auto failed = [this](const QString &why) {
        m_error = QStringLiteral("cannot write %1: %2").arg(m_resolvConf, why);
        return false;
    };
    // A file mounted over the resolver file (a container's, the test lab's)
    // cannot be renamed over (EBUSY): it alone is written in place, and no
    // temporary file is made in the folder below it.
    if (isMountPoint(target)) {
        QFile file(QFile::decodeName(target));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size() &&
            file.flush())
            return true;
        return failed(file.errorString());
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

bool SystemDns::putBack(const QString &path, const QByteArray &content)
{
    SystemDns dns(Method::ResolvConf, path);
    return dns.writeResolvConf(content);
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
    // The run reports its end (a failure) as soon as the kill has taken.
    const QList<QProcess *> running = m_tools.findChildren<QProcess *>();
    for (QProcess *tool : running)
        tool->kill();
}

void SystemDns::resolvectl(const QStringList &arguments, Done done)
{
    runTool(&m_tools, m_resolvectl.isEmpty() ? QStringLiteral("resolvectl") : m_resolvectl, arguments,
            [this, arguments, done](bool ok, const QString &output) {
                if (!ok)
                    m_error = QStringLiteral("resolvectl %1 failed: %2").arg(arguments.join(QLatin1Char(' ')), output);
                done(ok);
            });
}

} // namespace netconfig
