#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace netconfig {

// A route OpenVPN added to the main table ("dev" empty when it named none).
struct Route
{
    QString destination; // "203.0.113.1/32"
    QString gateway;     // "198.51.100.1"
    QString device;

    bool operator==(const Route &other) const
    {
        return destination == other.destination && gateway == other.gateway &&
               device == other.device;
    }
};

// What OpenVPN reported about the tunnel it set up.
struct TunnelSettings
{
    QString device;            // "tun0"
    QStringList dnsServers;    // pushed "dhcp-option DNS" / "DNS6", in order
    QStringList searchDomains; // pushed "dhcp-option DOMAIN" / "DOMAIN-SEARCH"
    QList<Route> routes;       // added and not yet removed by OpenVPN
    bool ready = false;        // "Initialization Sequence Completed" seen
};

// Reads OpenVPN's own output (--verb 3 or more) line by line. Pushed options
// are taken from the PUSH_REPLY control message that OpenVPN prints, so no
// script of the configuration ever has to run to learn them.
class OpenVpnOutput
{
public:
    enum Event {
        Nothing,
        TunnelReady, // the tunnel is up with the settings() now known
    };

    // One line as OpenVPN printed it, with or without a time stamp.
    Event addLine(const QByteArray &line);
    const TunnelSettings &settings() const { return m_settings; }

    // The DNS options of one PUSH_REPLY message ("PUSH_REPLY,opt,opt,...").
    // Addresses and domain names that do not read as such are left out: they
    // are written into a system file.
    static void readPushReply(const QByteArray &message, TunnelSettings *settings);

private:
    TunnelSettings m_settings;
    bool m_lastAdded = false; // the latest route add line added to routes
};

} // namespace netconfig
