#pragma once

#include "apiresult.h"
#include "requestdiscipline.h" // getPublicIP, shared with OndrelLayer

#include <QJsonObject>
#include <QString>

// Quorlin's synchronous backend calls. They keep no state: inputs come from the
// arguments and the settings store, and what they learn goes back into the store.

// Reads the bootstrap document and stores the backend address, token and links.
// Returns "Success", "Empty Firestore" or the network error text.
QString fetchRemoteConfig();

ApiResult login(const QString &username, const QString &password);
ApiResult getAccountInfo();

// Fetches the server list and caches it in IPBundle.
ApiResult getServerList();
// Asks whether the account may connect to the server now; writes nothing.
ApiResult checkServer(const QString &serverId);
// The cached record with this "id", else the first cached record, else {}.
QJsonObject findServerById(int serverId);
