#include "servercatalogue.h"

#include "settingsstore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QVector>

#include <algorithm>

namespace {

bool matches(const QJsonObject &server, const QString &needle)
{
    if (needle.isEmpty())
        return true;
    return server.value("group_name").toString().toLower().contains(needle)
        || server.value("name").toString().toLower().contains(needle);
}

// Plain UTF-16 code-unit order, no collation; equal keys may come out in any order.
QJsonArray sortedBy(QVector<QJsonObject> records, const QString &key)
{
    std::sort(records.begin(), records.end(), [&key](const QJsonObject &a, const QJsonObject &b) {
        return a.value(key).toString() < b.value(key).toString();
    });
    QJsonArray out;
    for (const QJsonObject &record : records)
        out.append(record);
    return out;
}

} // namespace

QJsonArray ServerCatalogue::arrange(const QString &tab, const QString &searchText)
{
    const QString needle = searchText.toLower();
    const QJsonArray servers = QJsonDocument::fromJson(SettingsStore::getIPBundle().toUtf8()).array();

    QVector<QJsonObject> favourites;
    QVector<QJsonObject> matching;
    QStringList countryCodes;
    for (const QJsonValue &value : servers) {
        const QJsonObject server = value.toObject();
        if (!matches(server, needle))
            continue;
        if (SettingsStore::isFavourite(server.value("id").toInt()))
            favourites.append(server);
        const QString code = server.value("country_code").toString();
        if (!countryCodes.contains(code))
            countryCodes.append(code);
        matching.append(server);
    }

    if (tab == QLatin1String("FAVORITES"))
        return sortedBy(favourites, "name");
    if (tab == QLatin1String("ALL"))
        return sortedBy(matching, "name");

    const int activeId = SettingsStore::getActiveServerID();
    QVector<QJsonObject> groups;
    for (const QString &code : countryCodes) {
        QVector<QJsonObject> members;
        bool expanded = false;
        for (const QJsonValue &value : servers) {
            const QJsonObject server = value.toObject();
            if (server.value("country_code").toString() != code || !matches(server, needle))
                continue;
            members.append(server);
            expanded = expanded || server.value("id").toInt() == activeId;
        }
        if (members.isEmpty())
            continue;
        groups.append(QJsonObject{{"group_name", members.first().value("group_name").toString()},
                                  {"servers", sortedBy(members, "name")},
                                  {"isExpanded", expanded}});
    }
    return sortedBy(groups, "group_name");
}
