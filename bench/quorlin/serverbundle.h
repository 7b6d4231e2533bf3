/*
 * Builds the test data for the server-list benchmarks: makeServerBundle returns the JSON text of
 * an array of server objects, which the benchmarks store through the settings, and BenchSettings
 * points user-scope native settings at a temporary folder, so stored lists land there. A
 * BenchSettings must be alive before anything is stored, and its folder is deleted when it is
 * destroyed.
 */
#pragma once

#include <QByteArray>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>

// A stored server list the size real services send: `count` servers spread over
// 60 countries, each carrying a 4 KB OpenVPN configuration.
inline QString makeServerBundle(int count)
{
    static const struct
    {
        int code;
        const char *name;
    } kCountries[] = {
        {840, "United States"}, {826, "United Kingdom"}, {276, "Germany"}, {250, "France"},
        {528, "Netherlands"}, {756, "Switzerland"}, {752, "Sweden"}, {578, "Norway"},
        {208, "Denmark"}, {246, "Finland"}, {724, "Spain"}, {380, "Italy"},
        {620, "Portugal"}, {40, "Austria"}, {56, "Belgium"}, {616, "Poland"},
        {203, "Czech Republic"}, {348, "Hungary"}, {642, "Romania"}, {100, "Bulgaria"},
        {300, "Greece"}, {792, "Turkey"}, {804, "Ukraine"}, {233, "Estonia"},
        {428, "Latvia"}, {440, "Lithuania"}, {372, "Ireland"}, {352, "Iceland"},
        {124, "Canada"}, {484, "Mexico"}, {76, "Brazil"}, {32, "Argentina"},
        {152, "Chile"}, {170, "Colombia"}, {604, "Peru"}, {392, "Japan"},
        {410, "North Korea"}, {408, "South Korea"}, {156, "China"}, {344, "Hong Kong"},
        {158, "Taiwan"}, {702, "Singapore"}, {458, "Malaysia"}, {764, "Thailand"},
        {704, "Vietnam"}, {360, "Indonesia"}, {608, "Philippines"}, {356, "India"},
        {50, "Bangladesh"}, {586, "Pakistan"}, {36, "Australia"}, {554, "New Zealand"},
        {710, "South Africa"}, {818, "Egypt"}, {504, "Morocco"}, {788, "Tunisia"},
        {404, "Kenya"}, {566, "Nigeria"}, {784, "United Arab Emirates"}, {376, "Israel"},
    };
    const int countries = int(sizeof kCountries / sizeof kCountries[0]);

    QByteArray ovpn = "client\ndev tun\nproto udp\nremote 10.0.0.1 1194\nnobind\nauth-user-pass\n<ca>\n";
    // Whole 65-byte lines are appended until the text reaches 4090 bytes. The last line usually
    // overshoots, so the truncate cuts it back, and the 6-byte closing tag then makes each
    // configuration exactly 4096 bytes.
    while (ovpn.size() < 4096 - 6)
        ovpn += "MIIDQTCCAimgAwIBAgITBmyfz5m/jAo54vB4ikPmljZbyjANBgkqhkiG9w0BAQsF\n";
    ovpn.truncate(4096 - 6);
    ovpn += "</ca>\n";
    const QString config = QString::fromLatin1(ovpn);

    QJsonArray servers;
    for (int i = 0; i < count; ++i) {
        // Servers cycle through the 60 countries. With a count of 130, servers 1, 61 and 121 share
        // the first entry's country and are named "City 0", "City 1" and "City 2".
        const auto &country = kCountries[i % countries];
        // Ids start at 1, so a count of n gives ids 1 to n.
        servers.append(QJsonObject{{"id", i + 1},
                                   {"name", QStringLiteral("%1 City %2").arg(QLatin1String(country.name)).arg(i / countries)},
                                   {"group_name", QLatin1String(country.name)},
                                   {"country_code", QString::number(country.code)},
                                   {"ovpn", config}});
    }
    return QString::fromUtf8(QJsonDocument(servers).toJson());
}

// Points the per-user settings at a fresh folder for the life of the object.
class BenchSettings
{
public:
    // setPath is not undone here; only the folder goes away with the object.
    BenchSettings() { QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path()); }

private:
    QTemporaryDir dir;
};
