#include "systemdns.h"

#include "runtool.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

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

bool SystemDns::apply(const TunnelSettings &settings)
{
    m_error.clear();
    if (m_applied && !restore())
        return false;
    if (settings.dnsServers.isEmpty())
        return true;

    if (m_method == Method::Resolved) {
        m_device = settings.device;
        m_applied =
            resolvectl(QStringList{QStringLiteral("dns"), m_device} + settings.dnsServers) &&
            resolvectl(QStringList{QStringLiteral("domain"), m_device, QStringLiteral("~.")} +
                       settings.searchDomains);
        if (!m_applied)
            resolvectl({QStringLiteral("revert"), m_device});
    } else {
        bool ok = false;
        m_saved = readAll(m_resolvConf, &ok);
        if (!ok) {
            m_error = QStringLiteral("cannot read ") + m_resolvConf;
            return false;
        }
        m_written = resolvConfFor(settings);
        m_applied = writeResolvConf(m_written);
        // A short write must not leave a broken file behind.
        if (!m_applied)
            writeResolvConf(m_saved);
    }
    if (m_applied)
        qInfo().noquote() << "Tunnel DNS Applied:" << settings.dnsServers.join(QLatin1Char(' '));
    return m_applied;
}

bool SystemDns::restore()
{
    if (!m_applied)
        return true;
    m_applied = false;
    if (m_method == Method::Resolved) {
        // The link's settings go with the link; a link still there is reverted.
        resolvectl({QStringLiteral("revert"), m_device});
        qInfo() << "Tunnel DNS Removed";
        return true;
    }
    bool ok = false;
    const QByteArray now = readAll(m_resolvConf, &ok);
    if (ok && now != m_written) {
        qWarning() << "Tunnel DNS Left Alone: the resolver file was changed by someone else";
        return true;
    }
    if (!writeResolvConf(m_saved)) {
        m_applied = true; // still ours: a later restore() tries again
        return false;
    }
    qInfo() << "Tunnel DNS Removed";
    return true;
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

bool SystemDns::resolvectl(const QStringList &arguments)
{
    QString output;
    if (runTool(m_resolvectl.isEmpty() ? QStringLiteral("resolvectl") : m_resolvectl, arguments,
                &output))
        return true;
    m_error =
        QStringLiteral("resolvectl %1 failed: %2").arg(arguments.join(QLatin1Char(' ')), output);
    return false;
}

} // namespace netconfig
