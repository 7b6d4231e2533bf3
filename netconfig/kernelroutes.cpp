#include "kernelroutes.h"

#include "runtool.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <memory>

namespace netconfig {

QStringList KernelRoute::deleteArguments() const
{
    // Every field named: `ip route del` otherwise takes the first route
    // that matches what was given.
    QStringList arguments{family == 6 ? QStringLiteral("-6") : QStringLiteral("-4"), QStringLiteral("route"),
                          QStringLiteral("del"), destination};
    if (!gateway.isEmpty())
        arguments << QStringLiteral("via") << gateway;
    arguments << QStringLiteral("dev") << device << QStringLiteral("metric") << QString::number(metric)
              << QStringLiteral("proto") << protocol << QStringLiteral("table") << QStringLiteral("main");
    return arguments;
}

QString KernelRoute::destinationVia() const
{
    QString prefix = destination;
    if (prefix == QLatin1String("default"))
        prefix = family == 6 ? QStringLiteral("::/0") : QStringLiteral("0.0.0.0/0");
    else if (!prefix.contains(QLatin1Char('/')))
        prefix += family == 6 ? QStringLiteral("/128") : QStringLiteral("/32");
    return prefix + QStringLiteral(" via ") + gateway;
}

std::optional<KernelRoutes> readKernelRoutes(int family, const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    KernelRoutes routes;
    for (const QJsonValue &value : document.array()) {
        const QJsonObject object = value.toObject();
        KernelRoute route;
        route.family = family;
        route.destination = object.value(QLatin1String("dst")).toString();
        route.gateway = object.value(QLatin1String("gateway")).toString();
        route.device = object.value(QLatin1String("dev")).toString();
        route.metric = object.value(QLatin1String("metric")).toInt();
        // `ip` leaves out the protocol of routes made without one.
        route.protocol = object.value(QLatin1String("protocol")).toString(QStringLiteral("boot"));
        // Unreachable, blackhole and multipath routes are nobody's tunnel route.
        if (!route.destination.isEmpty() && !route.device.isEmpty() && !object.contains(QLatin1String("type")))
            routes.append(route);
    }
    return routes;
}

void showKernelRoutes(QObject *context, const QString &ip, RoutesDone done)
{
    auto show = [context, ip](int family, std::function<void(std::optional<KernelRoutes>)> next) {
        runTool(context, ip,
                {QStringLiteral("-j"), family == 6 ? QStringLiteral("-6") : QStringLiteral("-4"), QStringLiteral("route"),
                 QStringLiteral("show"), QStringLiteral("table"), QStringLiteral("main")},
                [family, next](bool ok, const QString &output) {
                    next(ok ? readKernelRoutes(family, output.toUtf8()) : std::nullopt);
                });
    };
    // Both families at once: each `ip` is a process start.
    struct Pending
    {
        std::optional<KernelRoutes> v4, v6;
        int left = 2;
    };
    auto pending = std::make_shared<Pending>();
    auto finish = [pending, done] {
        if (--pending->left > 0)
            return;
        if (!pending->v4)
            done(std::nullopt);
        else // a kernel without IPv6 has only the IPv4 table
            done(*pending->v4 + pending->v6.value_or(KernelRoutes()));
    };
    show(4, [pending, finish](std::optional<KernelRoutes> routes) {
        pending->v4 = routes;
        finish();
    });
    show(6, [pending, finish](std::optional<KernelRoutes> routes) {
        pending->v6 = routes;
        finish();
    });
}

} // namespace netconfig
