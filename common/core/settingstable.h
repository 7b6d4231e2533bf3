#pragma once

#include <QString>
#include <QVariant>

// One typed key of a program's settings table. Every accessor opens the per-user
// store afresh: there is deliberately no in-memory copy.
enum class SettingsKind {
    String,       // QString, stored as a string
    LoggedString, // QString, and the value goes to the debug log on read and write
    Int,          // int
    Bool,         // bool
    Protected,    // QString, stored as a byte array sealed with the per-user key
    Scrambled,    // QString, stored as delivered, read back through unscramble()
};

template <SettingsKind K> struct SettingsValue {
    using Type = QString;
    using Param = const QString &;
};
template <> struct SettingsValue<SettingsKind::Int> {
    using Type = int;
    using Param = int;
};
template <> struct SettingsValue<SettingsKind::Bool> {
    using Type = bool;
    using Param = bool;
};

// Where a program's keys live: QSettings(organisation, "Marvessa Limited").
struct SettingsScope {
    const char *organisation;
    const char *scrambleKey; // URL key for Scrambled keys, nullptr when the table has none
};

extern const char kSettingsApplication[]; // "Marvessa Limited"

// Reads a key converted as its kind says; absent keys give "", 0 or false.
QVariant readSetting(const SettingsScope &scope, const char *key, SettingsKind kind);
void writeSetting(const SettingsScope &scope, const char *key, SettingsKind kind, const QVariant &value);

template <SettingsKind K>
typename SettingsValue<K>::Type getSetting(const SettingsScope &scope, const char *key)
{
    return readSetting(scope, key, K).template value<typename SettingsValue<K>::Type>();
}

template <SettingsKind K>
void setSetting(const SettingsScope &scope, const char *key, typename SettingsValue<K>::Param value)
{
    writeSetting(scope, key, K, QVariant(value));
}

// Declares get<Name>() and set<Name>(value) inside a class: String, LoggedString,
// Protected and Scrambled keys are QString, Int keys int, Bool keys bool.
#define SETTINGS_DECLARE_ACCESSORS(Name, Kind)                                                     \
    static SettingsValue<SettingsKind::Kind>::Type get##Name();                                    \
    static void set##Name(SettingsValue<SettingsKind::Kind>::Param value);

// Defines them for class Class over the SettingsScope object Scope.
#define SETTINGS_DEFINE_ACCESSORS(Class, Scope, Name, Kind)                                        \
    SettingsValue<SettingsKind::Kind>::Type Class::get##Name()                                     \
    {                                                                                              \
        return getSetting<SettingsKind::Kind>(Scope, #Name);                                       \
    }                                                                                              \
    void Class::set##Name(SettingsValue<SettingsKind::Kind>::Param value)                          \
    {                                                                                              \
        setSetting<SettingsKind::Kind>(Scope, #Name, value);                                       \
    }
