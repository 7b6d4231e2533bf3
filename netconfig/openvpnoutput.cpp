/*
 * Follows OpenVPN's log line by line and builds TunnelSettings from it: pushed DNS taken from
 * PUSH_REPLY, the device name, and the routes OpenVPN added minus those it removed or failed to
 * add. Markers are found anywhere in a line, so a time stamp in front does not matter. State
 * carries from line to line: m_lastAdded ties a "route add failed" line to the add just before it,
 * and ready decides whether the next PUSH_REPLY starts afresh or extends what is there.
 * TunnelReady is returned only at the initialization line.
 */
#include "openvpnoutput.h"

#include <QRegularExpression>

#include <arpa/inet.h>

namespace netconfig {

namespace {

const QByteArray kPushReply = "PUSH: Received control message: '";
const QByteArray kDeviceOpened = "TUN/TAP device ";
const QByteArray kReady = "Initialization Sequence Completed";
const QByteArray kRouteAdded = "net_route_v4_add: ";
const QByteArray kRouteRemoved = "net_route_v4_del: ";
// Follows the add of a route that was not made (for one that existed already too).
const QByteArray kRouteNotAdded = "Linux route add command failed";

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

// "203.0.113.1/32 via 198.51.100.1 dev [NULL] table 0 metric -1"
bool readRoute(const QByteArray &text, Route *route)
{
    // In the sample above, words 0 to 2 give destination and gateway, and "dev [NULL]" leaves the
    // device empty.
    const QList<QByteArray> words = text.simplified().split(' ');
    if (words.size() < 3 || words.at(1) != "via")
        return false;
    route->destination = QString::fromLatin1(words.at(0));
    route->gateway = QString::fromLatin1(words.at(2));
    const int dev = words.indexOf("dev");
    // Cleared so a Route that is reused keeps no device from before.
    route->device.clear();
    if (dev > 0 && dev + 1 < words.size() && words.at(dev + 1) != "[NULL]")
        route->device = QString::fromLatin1(words.at(dev + 1));
    return true;
}

QByteArray after(const QByteArray &line, const QByteArray &marker)
{
    const int at = line.indexOf(marker);
    // Empty both when the marker is missing and when nothing follows it; addLine takes empty as
    // "not this kind of line".
    return at < 0 ? QByteArray() : line.mid(at + marker.size());
}

} // namespace

void OpenVpnOutput::readPushReply(const QByteArray &message, TunnelSettings *settings)
{
    // The first comma-separated part must be exactly PUSH_REPLY; the caller has already cut off
    // the closing quote.
    const QList<QByteArray> options = message.split(',');
    if (options.value(0) != "PUSH_REPLY")
        return;
    for (const QByteArray &option : options) {
        const QList<QByteArray> words = option.simplified().split(' ');
        if (words.size() != 3 || words.at(0) != "dhcp-option")
            continue;
        const QString value = QString::fromLatin1(words.at(2));
        if (words.at(1) == "DNS" || words.at(1) == "DNS6") {
            const QString address =
                canonicalAddress(words.at(1) == "DNS" ? AF_INET : AF_INET6, words.at(2));
            if (!address.isEmpty() && !settings->dnsServers.contains(address))
                settings->dnsServers.append(address);
        } else if (words.at(1) == "DOMAIN" || words.at(1) == "DOMAIN-SEARCH") {
            if (isDomainName(value) && !settings->searchDomains.contains(value))
                settings->searchDomains.append(value);
        }
    }
}

OpenVpnOutput::Event OpenVpnOutput::addLine(const QByteArray &line)
{
    QByteArray rest;
    // Markers are tried in this order, and a line is handled by the first one it contains.
    if (!(rest = after(line, kPushReply)).isEmpty()) {
        // A restart brings a fresh reply; before the tunnel is up, a long
        // reply may come in several parts.
        if (m_settings.ready) {
            m_settings.ready = false;
            m_settings.dnsServers.clear();
            m_settings.searchDomains.clear();
        }
        // Text after the last quote is ignored; with no quote, the whole rest is read.
        const int end = rest.lastIndexOf('\'');
        readPushReply(end < 0 ? rest : rest.left(end), &m_settings);
    } else if (!(rest = after(line, kDeviceOpened)).isEmpty() &&
               rest.trimmed().endsWith(" opened")) {
        // "TUN/TAP device tun0 opened" leaves "tun0 opened" here, and the device becomes "tun0".
        m_settings.device = QString::fromLatin1(rest.left(rest.indexOf(' ')));
    } else if (!(rest = after(line, kRouteAdded)).isEmpty()) {
        Route route;
        // A route already listed is not added twice, and m_lastAdded stays false, so a failure
        // line that follows removes nothing.
        m_lastAdded = readRoute(rest, &route) && !m_settings.routes.contains(route);
        if (m_lastAdded)
            m_settings.routes.append(route);
    } else if (!(rest = after(line, kRouteRemoved)).isEmpty()) {
        Route route;
        if (readRoute(rest, &route))
            m_settings.routes.removeAll(route);
    } else if (line.contains(kRouteNotAdded)) {
        // Not ours to remove later: it may be a route the system had before.
        if (m_lastAdded)
            m_settings.routes.removeLast();
        m_lastAdded = false;
    } else if (line.contains(kReady)) {
        m_settings.ready = true;
        return TunnelReady;
    }
    return Nothing;
}

} // namespace netconfig
