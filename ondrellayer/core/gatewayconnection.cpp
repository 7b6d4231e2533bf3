/*
 * Picks a cached gateway and turns its stored template into an OpenVPN configuration.
 * findGatewayById searches the two gateway lists that login stored as JSON text, and
 * buildGatewayConfig fills the chosen gateway's host and port into its template.
 * startGatewayConnection ties both to the stored choice and passes the result, together with the
 * stored credentials, to VPNConnection.
 */
#include "gatewayconnection.h"

#include "settingsstore.h"
#include "vpnconnection.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

namespace {

// Text that is not a JSON array gives an empty array.
QJsonArray gatewayArray(const QString &json)
{
    return QJsonDocument::fromJson(json.toUtf8()).array();
}

// A gateway with no "ip_id" reads as 0. The search stops at the first match, so a duplicate id
// resolves to the earlier entry.
bool findIn(const QJsonArray &gateways, int id, QJsonObject *found)
{
    for (const QJsonValue &value : gateways) {
        const QJsonObject gateway = value.toObject();
        if (gateway.value(QStringLiteral("ip_id")).toInt() == id) {
            *found = gateway;
            return true;
        }
    }
    return false;
}

// Only the first occurrence is replaced, and an absent placeholder leaves the text unchanged.
void replaceFirst(QString &text, const QString &placeholder, const QString &value)
{
    const int at = text.indexOf(placeholder);
    if (at >= 0)
        text.replace(at, placeholder.size(), value);
}

} // namespace

QJsonObject findGatewayById(int id)
{
    const QJsonArray company = gatewayArray(SettingsStore::getCompanyBundle());
    const QJsonArray shared = gatewayArray(SettingsStore::getSharedBundle());
    QJsonObject gateway;
    if (findIn(company, id, &gateway) || findIn(shared, id, &gateway))
        return gateway;
    if (!company.isEmpty())
        return company.first().toObject();
    if (!shared.isEmpty())
        return shared.first().toObject();
    return QJsonObject();
}

QString buildGatewayConfig(const QString &config, const QString &ip)
{
    QByteArray decoded = QByteArray::fromBase64(config.toLatin1());
    // The decoded bytes are cut at the first zero byte and read as Latin-1. An empty template
    // gives an empty result.
    const int zero = decoded.indexOf('\0');
    if (zero >= 0)
        decoded.truncate(zero);
    QString text = QString::fromLatin1(decoded);
    if (text.isEmpty())
        return QString();

    const QStringList address = ip.split(QLatin1Char(':'));
    const QString host = address.first();
    const QString port = address.value(1);
    replaceFirst(text, QStringLiteral("remoteIP"), host);
    replaceFirst(text, QStringLiteral("remotePort"), port);
    // "remoteServerIP" does not contain "remoteIP", so the earlier replacement leaves it for this
    // one.
    replaceFirst(text, QStringLiteral("remoteServerIP"), host);
    return text;
}

void startGatewayConnection()
{
    const int stored = SettingsStore::getActiveServerID();
    const QJsonObject gateway = findGatewayById(stored);
    // Without a gateway chosen (or with one no longer offered) the first one
    // is used: it becomes the choice, so the list marks where the tunnel goes.
    const int id = gateway.value(QStringLiteral("ip_id")).toInt();
    // When no gateways are cached, the object is empty, its id reads as 0 and the stored choice is
    // left alone.
    if (!gateway.isEmpty() && id != stored)
        SettingsStore::setActiveServerID(id);
    const QString config = buildGatewayConfig(gateway.value(QStringLiteral("config")).toString(),
                                              gateway.value(QStringLiteral("ip")).toString());
    // connect is called even when the configuration came out empty.
    VPNConnection::instance()->connect(config, SettingsStore::getUsername(), SettingsStore::getPassword());
}
