#include "servercatalogue.h"

#include "settingsstore.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QVector>

#include <algorithm>

namespace {

struct Server
{
    QJsonObject record;
    QString name;
    QString groupName;
    QString countryCode;
    QString lowerName;
    QString lowerGroupName;
    int id = 0;
};

// The stored list is parsed again only when its text changes: the search runs on
// every keystroke, and real lists are thousands of records of a few kilobytes each.
const QVector<Server> &parsedServers(const QString &stored)
{
    static QString cachedText;
    static QVector<Server> cached;
    static bool valid = false;
    if (valid && stored.constData() == cachedText.constData())
        return cached;
    if (valid && stored == cachedText) {
        // A refresh that stored the same list again: keep the new copy, so the next
        // call is the cheap identity check and not another comparison of megabytes.
        cachedText = stored;
        return cached;
    }

    cached.clear();
    const QJsonArray array = QJsonDocument::fromJson(stored.toUtf8()).array();
    cached.reserve(array.size());
    for (const QJsonValue &value : array) {
        Server s;
        s.record = value.toObject();
        s.name = s.record.value("name").toString();
        s.groupName = s.record.value("group_name").toString();
        s.countryCode = s.record.value("country_code").toString();
        s.lowerName = s.name.toLower();
        s.lowerGroupName = s.groupName.toLower();
        s.id = s.record.value("id").toInt();
        cached.append(s);
    }
    cachedText = stored;
    valid = true;
    return cached;
}

bool matches(const Server &server, const QString &needle)
{
    return needle.isEmpty() || server.lowerGroupName.contains(needle) || server.lowerName.contains(needle);
}

// Plain UTF-16 code-unit order, no collation; equal names may come out in any order.
QJsonArray sortedByName(QVector<const Server *> servers)
{
    std::sort(servers.begin(), servers.end(), [](const Server *a, const Server *b) { return a->name < b->name; });
    QJsonArray out;
    for (const Server *s : servers)
        out.append(s->record);
    return out;
}

struct Group
{
    QString groupName;
    QVector<const Server *> servers;
    bool expanded = false;
};

} // namespace

QJsonArray ServerCatalogue::arrange(const QString &tab, const QString &searchText)
{
    const QString needle = searchText.toLower();
    const QVector<Server> &servers = parsedServers(SettingsStore::getIPBundle());

    if (tab == QLatin1String("FAVORITES")) {
        // The same rule as SettingsStore::isFavourite, with the list read once per call.
        const QStringList parts = SettingsStore::getFavList().split(QLatin1Char(','));
        const QSet<QString> favourites(parts.begin(), parts.end());
        QVector<const Server *> found;
        for (const Server &s : servers) {
            if (matches(s, needle) && favourites.contains(QString::number(s.id)))
                found.append(&s);
        }
        return sortedByName(found);
    }

    if (tab == QLatin1String("ALL")) {
        QVector<const Server *> found;
        for (const Server &s : servers) {
            if (matches(s, needle))
                found.append(&s);
        }
        return sortedByName(found);
    }

    // One group per country code, first matching server in stored order names it.
    const int activeId = SettingsStore::getActiveServerID();
    QVector<Group> groups;
    QHash<QString, int> groupOfCode;
    for (const Server &s : servers) {
        if (!matches(s, needle))
            continue;
        auto it = groupOfCode.constFind(s.countryCode);
        if (it == groupOfCode.constEnd()) {
            it = groupOfCode.insert(s.countryCode, groups.size());
            groups.append(Group{s.groupName, {}, false});
        }
        Group &group = groups[*it];
        group.servers.append(&s);
        group.expanded = group.expanded || s.id == activeId;
    }
    std::sort(groups.begin(), groups.end(),
              [](const Group &a, const Group &b) { return a.groupName < b.groupName; });

    QJsonArray out;
    for (const Group &group : groups) {
        out.append(QJsonObject{{"group_name", group.groupName},
                               {"servers", sortedByName(group.servers)},
                               {"isExpanded", group.expanded}});
    }
    return out;
}
