#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace netconfig {

// The DNS a tunnel brings, as OpenVPN parsed it.
struct TunnelSettings
{
    QString device;            // "tun0"
    QStringList dnsServers;    // "dhcp-option DNS" / "DNS6", in order
    QStringList searchDomains; // "dhcp-option DOMAIN" / "DOMAIN-SEARCH"

    bool operator==(const TunnelSettings &other) const
    {
        return device == other.device && dnsServers == other.dnsServers && searchDomains == other.searchDomains;
    }
};

// One report of our OpenVPN plugin: the script environment OpenVPN gave it at
// up or route-up, as NAME=VALUE entries each ended by a NUL byte. These
// are OpenVPN's parsed values, not its log text: nothing the caller, the
// profile or the server prints can make one.
struct OpenVpnEvent
{
    enum Kind {
        Unknown,
        Up,      // the device is open, routes are not added yet
        RouteUp, // routes are added: the tunnel is complete
    };

    Kind kind = Unknown;
    // An --up on a restart that kept the device (persist-tun): OpenVPN keeps
    // its routes and runs no --route-up after it, so the tunnel is complete.
    bool keptDevice = false;
    TunnelSettings settings;
    QString trustedIp; // the VPN server's address, canonical ("" when none)
    // The profile's and the server's own routes (route_network_N ...), as
    // "203.0.113.0/24 via 198.51.100.1": OpenVPN adds them on whatever device
    // the gateway is reached through.
    QStringList routes;
    // What OpenVPN routes through the tunnel's device: each route_network_N
    // to the tunnel's gateway ("10.9.0.0/16") and each route_ipv6_network_N
    // not to the home gateway ("2000::/4"); and whether it redirects a
    // family's default (redirect-gateway, of the profile or pushed; with
    // OpenVPN 2.6 known for IPv4 at --route-up only).
    QStringList tunnelRoutes;
    QStringList tunnelRoutes6;
    bool redirectIpv4 = false;
    bool redirectIpv6 = false;

    static OpenVpnEvent read(const QByteArray &environment);
    // One "dhcp-option ..." value (a foreign_option_N); addresses and domain
    // names that do not read as such are left out: they go into a system file.
    // A server may push any number: only what the resolver uses is taken
    // (glibc reads 3 name servers, MAXNS), a search list of at most 6 domains
    // and 256 characters (glibc's historical MAXDNSRCH and its line), and no
    // loopback or unspecified address (a local program's, or nobody's).
    static constexpr int kMaxDnsServers = 3;
    static constexpr int kMaxSearchDomains = 6;
    static constexpr int kMaxSearchChars = 256;
    static void readDhcpOption(const QByteArray &option, TunnelSettings *settings);
};

} // namespace netconfig
