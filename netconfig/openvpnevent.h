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

    static OpenVpnEvent read(const QByteArray &environment);
    // One "dhcp-option ..." value (a foreign_option_N); addresses and domain
    // names that do not read as such are left out: they go into a system file.
    static void readDhcpOption(const QByteArray &option, TunnelSettings *settings);
};

} // namespace netconfig
