#include "settingsstore.h"

#include <QStringList>

namespace {
const SettingsScope kScope{"Quorlin", nullptr};
}

#define QUORLIN_DEFINE(Name, Kind) SETTINGS_DEFINE_ACCESSORS(SettingsStore, kScope, Name, Kind)
QUORLIN_SETTINGS_TABLE(QUORLIN_DEFINE)

QString SettingsStore::getFavList()
{
    return getSetting<SettingsKind::String>(kScope, "FavList");
}

// The list is split keeping empty parts, so an empty value is one empty element
// and a non-empty list starts with a comma; callers rely on that stored form.
bool SettingsStore::isFavourite(int serverId)
{
    return getFavList().split(QLatin1Char(',')).contains(QString::number(serverId));
}

void SettingsStore::addFavourite(int serverId)
{
    QStringList ids = getFavList().split(QLatin1Char(','));
    ids.append(QString::number(serverId));
    setSetting<SettingsKind::String>(kScope, "FavList", ids.join(QLatin1Char(',')));
}

void SettingsStore::removeFavourite(int serverId)
{
    QStringList ids = getFavList().split(QLatin1Char(','));
    ids.removeOne(QString::number(serverId));
    setSetting<SettingsKind::String>(kScope, "FavList", ids.join(QLatin1Char(',')));
}
