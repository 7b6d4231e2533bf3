/*
 * Parses the environment block that OpenVPN hands its plugin at up or route-up into an
 * OpenVpnEvent: kind, device, server address, routes, redirect flags and pushed DNS. read() first
 * gathers every NAME=VALUE entry into a map. It then walks the numbered families route_network_N,
 * route_ipv6_network_N and foreign_option_N from 1 up to the first missing number. Each foreign
 * option goes to readDhcpOption, which filters and caps what enters the settings. The anonymous
 * helpers put addresses into one canonical spelling and check names before anything is kept.
 */
#include "openvpnevent.h"

#include <QMap>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <cstring>

namespace netconfig {

namespace {

// The address in its canonical text form, or "" when `text` is none of `family`.
QString canonicalAddress(int family, const QByteArray &text)
{
    unsigned char binary[16];
    char canonical[INET6_ADDRSTRLEN] = {};
    // The round trip through binary form gives each address one spelling, e.g. "2001:DB8:0::1"
    // comes back as "2001:db8::1", so the duplicate checks below compare like with like.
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
    // Besides the 253-character limit, every dot-separated label must start and end with a letter
    // or digit; one trailing dot is allowed.
    return name.size() <= 253 && valid.match(name).hasMatch();
}

// A name that cannot be read as a tool's option ("-x") nor leave its folder.
bool isDeviceName(const QString &name)
{
    // At most 15 characters, and the first may not be '.', so "-x" and paths with '/' never match.
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9_.]{0,14}$"));
    return valid.match(name).hasMatch() && name != QLatin1String("..") && name != QLatin1String(".");
}

// A resolver on this machine or nowhere: a server could make every lookup
// go to a local program of anyone's, or to no one.
bool isLocalOrUnspecified(int family, const QString &address)
{
    if (family == AF_INET)
        return address.startsWith(QLatin1String("127.")) || address.startsWith(QLatin1String("0."));
    unsigned char binary[16];
    // Text that does not parse counts as local, so the caller drops it.
    if (::inet_pton(AF_INET6, address.toLatin1().constData(), binary) != 1)
        return true;
    static const unsigned char unspecified[16] = {};
    static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(binary, unspecified, 16) == 0 || std::memcmp(binary, loopback, 16) == 0)
        return true;
    // ::ffff:127.0.0.1 and ::ffff:0.0.0.0 reach the same.
    return std::memcmp(binary, mapped, 12) == 0 && (binary[12] == 127 || binary[12] == 0);
}

} // namespace

void OpenVpnEvent::readDhcpOption(const QByteArray &option, TunnelSettings *settings)
{
    const QList<QByteArray> words = option.simplified().split(' ');
    if (words.size() != 3 || words.at(0) != "dhcp-option")
        return;
    if (words.at(1) == "DNS" || words.at(1) == "DNS6") {
        const int family = words.at(1) == "DNS" ? AF_INET : AF_INET6;
        const QString address = canonicalAddress(family, words.at(2));
        // Servers keep the order they were pushed in; once three distinct ones are kept, later
        // ones are dropped.
        if (!address.isEmpty() && !isLocalOrUnspecified(family, address) && !settings->dnsServers.contains(address) &&
            settings->dnsServers.size() < kMaxDnsServers)
            settings->dnsServers.append(address);
    } else if (words.at(1) == "DOMAIN" || words.at(1) == "DOMAIN-SEARCH") {
        const QString domain = QString::fromLatin1(words.at(2));
        // This is the length of the search line's domains if this one were added, e.g.
        // "corp.example lab.example" (24) + 1 + "x.example" (9) = 34, within the 256 limit.
        const int length = settings->searchDomains.join(QLatin1Char(' ')).size() + 1 + domain.size();
        if (isDomainName(domain) && !settings->searchDomains.contains(domain) &&
            settings->searchDomains.size() < kMaxSearchDomains && length <= kMaxSearchChars)
            settings->searchDomains.append(domain);
    }
}

OpenVpnEvent OpenVpnEvent::read(const QByteArray &environment)
{
    QMap<QByteArray, QByteArray> variables;
    for (const QByteArray &entry : environment.split('\0')) {
        // An entry without '=' or starting with '=' is skipped; a name that comes twice keeps its
        // later value.
        const int equals = entry.indexOf('=');
        if (equals > 0)
            variables.insert(entry.left(equals), entry.mid(equals + 1));
    }
    OpenVpnEvent event;
    const QByteArray type = variables.value("script_type");
    event.kind = type == "up" ? Up : type == "route-up" ? RouteUp : Unknown;
    // An up with script_context "restart" means the device was kept; for any other kind this stays
    // false.
    event.keptDevice = event.kind == Up && variables.value("script_context") == "restart";
    const QString device = QString::fromLatin1(variables.value("dev"));
    // The device stays empty when dev is not an acceptable name.
    if (isDeviceName(device))
        event.settings.device = device;
    // The IPv4 server address wins when both trusted_ip and trusted_ip6 are set.
    event.trustedIp = canonicalAddress(AF_INET, variables.value("trusted_ip"));
    if (event.trustedIp.isEmpty())
        event.trustedIp = canonicalAddress(AF_INET6, variables.value("trusted_ip6"));
    const QString vpnGateway = canonicalAddress(AF_INET, variables.value("route_vpn_gateway"));
    for (int n = 1; variables.contains("route_network_" + QByteArray::number(n)); ++n) {
        const QByteArray number = QByteArray::number(n);
        const QString network = canonicalAddress(AF_INET, variables.value("route_network_" + number));
        const QString gateway = canonicalAddress(AF_INET, variables.value("route_gateway_" + number));
        in_addr mask {};
        // A route whose network, gateway or netmask does not parse is skipped, and the loop goes
        // on with the next number.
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
        // When route_vpn_gateway is missing or unparsable, vpnGateway is empty and never equals a
        // parsed gateway, so no IPv4 route counts as the tunnel's.
        if (gateway == vpnGateway)
            event.tunnelRoutes << QStringLiteral("%1/%2").arg(network).arg(prefix);
    }
    // IPv6 routes through the home gateway stay outside the tunnel; without a home gateway, every
    // valid IPv6 route counts as the tunnel's.
    const QString homeGateway6 = canonicalAddress(AF_INET6, variables.value("net_gateway_ipv6"));
    for (int n = 1; variables.contains("route_ipv6_network_" + QByteArray::number(n)); ++n) {
        const QByteArray number = QByteArray::number(n);
        const QByteArray network = variables.value("route_ipv6_network_" + number);
        const QString address = canonicalAddress(AF_INET6, network.split('/').first());
        bool ok = false;
        // "2001:db8::/32" gives prefix 32; a value with no "/" gives an empty second part, so ok
        // stays false and the route is skipped.
        const int prefix = network.split('/').value(1).toInt(&ok);
        if (address.isEmpty() || !ok || prefix < 0 || prefix > 128 ||
            (!homeGateway6.isEmpty() && canonicalAddress(AF_INET6, variables.value("route_ipv6_gateway_" + number)) == homeGateway6))
            continue;
        event.tunnelRoutes6 << QStringLiteral("%1/%2").arg(address).arg(prefix);
    }
    // From OpenVPN 2.7 set from the options (1, or 2 with block-local) before
    // the device opens; OpenVPN 2.6 says only at --route-up that it redirected.
    event.redirectIpv4 = variables.value("route_redirect_gateway_ipv4").toInt() > 0 ||
                         variables.value("redirect_gateway").toInt() > 0;
    // A missing variable reads as 0, so the flag is false.
    event.redirectIpv6 = variables.value("route_redirect_gateway_ipv6").toInt() > 0;
    // foreign_option_1, _2, ... in the order they were pushed.
    for (int n = 1; variables.contains("foreign_option_" + QByteArray::number(n)); ++n)
        readDhcpOption(variables.value("foreign_option_" + QByteArray::number(n)), &event.settings);
    return event;
}

} // namespace netconfig
