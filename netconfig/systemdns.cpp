#include "systemdns.h"

#include "runtool.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace netconfig {

namespace {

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
    m_applied = writeResolvConf(m_written);
    // A short write must not leave a broken file behind.
    if (!m_applied)
        writeResolvConf(m_saved);
    else
        qInfo().noquote() << "Tunnel DNS Applied:" << settings.dnsServers.join(QLatin1Char(' '));
    done(m_applied);
}

void SystemDns::restore(Done done)
{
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
        done(true);
        return;
    }
    if (!writeResolvConf(m_saved)) {
        m_applied = true; // still ours: a later restore() tries again
        done(false);
        return;
    }
    qInfo() << "Tunnel DNS Removed";
    done(true);
}

bool SystemDns::writeResolvConf(const QByteArray &content)
{
    // Written in place, not renamed over: the file may be a bind mount or a
    // link, and keeps its owner and mode.
    QFile file(m_resolvConf);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(content) != content.size() || !file.flush()) {
        m_error = QStringLiteral("cannot write %1: %2").arg(m_resolvConf, file.errorString());
        return false;
    }
    return true;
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
