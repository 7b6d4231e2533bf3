#pragma once

// The demo service's fixed data: accounts, servers, gateways and devices, and
// the documents built from them. Nothing here touches the network.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QVector>

namespace demo {

struct Account
{
    QString username;
    QString password;
    // Empty for the usable account; otherwise the backend's refusal message.
    QString refusal;
};

// Quorlin: one account that works and one the backend turns away.
const QVector<Account> &quorlinAccounts();
const Account *findQuorlinAccount(const QString &username, const QString &password);
// OndrelLayer's account.
Account ondrellayerAccount();
// The accounts the tunnel server lets in: every usable account of both programs.
QVector<Account> tunnelAccounts();

QString quorlinToken();
QString ondrellayerCompany();

// Quorlin: every server record carries `ovpn` in full.
QJsonArray quorlinServers(const QString &ovpn);
bool quorlinServerUsable(int id, QString *message);

// OndrelLayer: the gateway names and ids of each list.
struct Gateway
{
    int id;
    const char *name;
};
QVector<Gateway> companyGateways();
QVector<Gateway> sharedGateways();
// Devices the account had registered before this computer's first login.
QJsonArray earlierDevices();

} // namespace demo
