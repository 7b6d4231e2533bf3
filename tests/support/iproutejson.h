#pragma once

#include "kernelroutes.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

// The routes of `family` in `ip -j route show table main` output, left out
// and named as the kernel reader does; nothing when it is not such output.
// Tables in tests are written the way `ip` prints them.
inline std::optional<netconfig::KernelRoutes> routesFromIpJson(int family, const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    netconfig::KernelRoutes routes;
    for (const QJsonValue &value : document.array()) {
        const QJsonObject object = value.toObject();
        netconfig::KernelRoute route;
        route.family = family;
        route.destination = object.value(QLatin1String("dst")).toString();
        route.gateway = object.value(QLatin1String("gateway")).toString();
        route.device = object.value(QLatin1String("dev")).toString();
        route.metric = object.value(QLatin1String("metric")).toInt();
        // `ip` leaves out the protocol "boot".
        route.protocol = object.value(QLatin1String("protocol")).toString(QStringLiteral("boot"));
        if (!route.destination.isEmpty() && !route.device.isEmpty() && !object.contains(QLatin1String("type")))
            routes.append(route);
    }
    return routes;
}
