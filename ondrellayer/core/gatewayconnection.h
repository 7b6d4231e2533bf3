#pragma once

#include <QJsonObject>
#include <QString>

// The cached gateway whose "ip_id" is `id`: company gateways first, then shared ones.
// An unknown id falls back to the first company gateway, then the first shared one,
// then an empty object.
QJsonObject findGatewayById(int id);

// The OpenVPN configuration made from a gateway's Base64 template and its "host:port".
QString buildGatewayConfig(const QString &config, const QString &ip);

// Connects to the active gateway with the stored credentials; no backend call.
void startGatewayConnection();
