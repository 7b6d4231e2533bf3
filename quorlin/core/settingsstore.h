/*
 * Declares the settings keys once, as a table. SETTINGS_DECLARE_ACCESSORS expands each row into a
 * static getter and setter in SettingsStore, and the definitions are generated from the same
 * table, so one new row adds both. The second column is the kind passed to those macros. The
 * favourites list sits outside the table and has its own list-handling functions.
 */
#pragma once

#include "settingstable.h"

// Quorlin's per-user settings: QSettings("Quorlin", "Marvessa Limited"), opened
// afresh by every accessor. Each row gives get<Key>() and set<Key>(value).
#define QUORLIN_SETTINGS_TABLE(KEY)                                                                \
    KEY(BearerToken, Protected)                                                                    \
    KEY(BaseURL, String)                                                                           \
    KEY(WebsiteURL, String)                                                                        \
    KEY(WhatsAppURL, String)                                                                       \
    KEY(TelegramURL, String)                                                                       \
    KEY(Username, LoggedString)                                                                    \
    KEY(Password, Protected)                                                                       \
    KEY(ActiveServerID, Int)                                                                       \
    KEY(IsLoggedIn, Bool)                                                                          \
    KEY(Duration, String)                                                                          \
    KEY(CreationDate, Int)                                                                         \
    KEY(ExpiryDate, Int) /* seconds since the Unix epoch */                                        \
    KEY(MaxDeviceCount, Int)                                                                       \
    KEY(ActiveDeviceCount, Int)                                                                    \
    KEY(UserStatus, String)                                                                        \
    KEY(IsTrial, Bool)                                                                             \
    KEY(IPBundle, String) /* the server list as JSON text */

// Has only static members; the deleted constructor stops it from being instantiated.
class SettingsStore
{
public:
    QUORLIN_SETTINGS_TABLE(SETTINGS_DECLARE_ACCESSORS)

    // FavList: server ids as decimal text joined by ",".
    static QString getFavList();
    // Matches on the exact decimal text, so 12 does not match a list that holds 123.
    static bool isFavourite(int serverId);
    // Appends without checking for duplicates, so adding an id twice stores it twice.
    static void addFavourite(int serverId);
    // Removes one occurrence only, so an id added twice is still a favourite after one removal.
    static void removeFavourite(int serverId);

    SettingsStore() = delete;
};
