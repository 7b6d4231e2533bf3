#include "openvpnevent.h"

#include <QMap>
#include <QRegularExpression>

#include <arpa/inet.h>

namespace netconfig {

namespace {

// The address in its canonical text form, or "" when `text` is none of `family`.
QString canonicalAddress(int family, const QByteArray &text)
{
    unsigned char binary[16];
    char canonical[INET6_ADDRSTRLEN] = {};
    if (::inet_pton(family, text.constData(), binary) != 1 ||
        !::inet_ntop(family, binary, canonical, sizeof canonical))
        return QString();
    return QString::fromLatin1(canonical);
}

bool isDomainName(const QString &name)
{
    static const QRegularExpression valid(
        QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?"
                       "(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*\\.?$"));
    return name.size() <= 253 && valid.match(name).hasMatch();
}

// A name that cannot be read as a tool's option ("-x") nor leave its folder.
bool isDeviceName(const QString &name)
{
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.]{0,14}$"));
    return valid.match(name).hasMatch() && name != QLatin1String("..") && name != QLatin1String(".");
}

} // namespace

void OpenVpnEvent::readDhcpOption(const QByteArray &option, TunnelSettings *settings)
{
    const QList<QByteArray> words = option.simplified().split(' ');
    if (words.size() != 3 || words.at(0) != "dhcp-option")
        return;
    if (words.at(1) == "DNS" || words.at(1) == "DNS6") {
        const QString address = canonicalAddress(words.at(1) == "DNS" ? AF_INET : AF_INET6, words.at(2));
        if (!address.isEmpty() && !settings->dnsServers.contains(address))
            settings->dnsServers.append(address);
    } else if (words.at(1) == "DOMAIN" || words.at(1) == "DOMAIN-SEARCH") {
        const QString domain = QString::fromLatin1(words.at(2));
        if (isDomainName(domain) && !settings->searchDomains.contains(domain))
            settings->searchDomains.append(domain);
    }
}

OpenVpnEvent OpenVpnEvent::read(const QByteArray &environment)
{
    QMap<QByteArray, QByteArray> variables;
    for (const QByteArray &entry : environment.split('\0')) {
        const int equals = entry.indexOf('=');
        if (equals > 0)
            variables.insert(entry.left(equals), entry.mid(equals + 1));
    }
    OpenVpnEvent event;
    const QByteArray type = variables.value("script_type");
    event.kind = type == "up" ? Up : type == "route-up" ? RouteUp : Unknown;
    event.keptDevice = event.kind == Up && variables.value("script_context") == "restart";
    const QString device = QString::fromLatin1(variables.value("dev"));
    if (isDeviceName(device))
        event.settings.device = device;
    event.trustedIp = canonicalAddress(AF_INET, variables.value("trusted_ip"));
    if (event.trustedIp.isEmpty())
        event.trustedIp = canonicalAddress(AF_INET6, variables.value("trusted_ip6"));
    for (int n = 1; variables.contains("route_network_" + QByteArray::number(n)); ++n) {
        const QByteArray number = QByteArray::number(n);
        const QString network = canonicalAddress(AF_INET, variables.value("route_network_" + number));
        const QString gateway = canonicalAddress(AF_INET, variables.value("route_gateway_" + number));
        in_addr mask {};
        if (network.isEmpty() || gateway.isEmpty() ||
            ::inet_pton(AF_INET, variables.value("route_netmask_" + number).constData(), &mask) != 1)
            continue;
        // A mask with a gap has no prefix: whatever prefix we guessed would
        // name routes the tunnel did not add.
        const quint32 hostMask = ntohl(mask.s_addr);
        if ((~hostMask & (~hostMask + 1)) != 0)
            return OpenVpnEvent();
        const int prefix = __builtin_popcount(hostMask);
        event.routes << QStringLiteral("%1/%2 via %3").arg(network).arg(prefix).arg(gateway);
    }
    // foreign_option_1, _2, ... in the order they were pushed.
    for (int n = 1; variables.contains("foreign_option_" + QByteArray::number(n)); ++n)
        readDhcpOption(variables.value("foreign_option_" + QByteArray::number(n)), &event.settings);
    return event;
}

} // namespace netconfig
