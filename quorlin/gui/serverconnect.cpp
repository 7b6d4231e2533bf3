/*
 * Resolves the server to show and connect from the stored choice and the cached list, and starts a
 * tunnel to it once the backend has cleared it.
 */
#include "serverconnect.h"

#include "backendclient.h"
#include "messagebox.h"
#include "settingsstore.h"
#include "vpnconnection.h"

#include <QJsonObject>

QJsonObject chosenServer()
{
    const int stored = SettingsStore::getActiveServerID();
    const QJsonObject record = findServerById(stored);
    const int id = record.value(QStringLiteral("id")).toInt();
    // The fallback is stored only when a record was found and its id differs; e.g. stored 7 is no
    // longer listed and the record's id is 3, so 3 is stored.
    if (!record.isEmpty() && id != stored)
        SettingsStore::setActiveServerID(id);
    return record;
}

bool connectChosenServer()
{
    const QJsonObject record = chosenServer();
    const ApiResult result = checkServer(QString::number(record.value(QStringLiteral("id")).toInt()));
    // The result's first element is the status and its second the message shown on refusal.
    if (result.value(0) != QLatin1String("success")) {
        showMessage(result.value(1));
        return false;
    }
    VPNConnection::instance()->connect(record.value(QStringLiteral("ovpn")).toString(),
                                       SettingsStore::getUsername(), SettingsStore::getPassword());
    return true;
}
