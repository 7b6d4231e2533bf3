#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// Gives a test its own per-user settings and its own protection key for as long
// as the object lives:
//   QSettings native user scope -> <root>/config  (<root>/config/Quorlin/Marvessa Limited.conf)
//   protection key              -> <root>/data/Marvessa Limited/protection.key
// The previous locations come back on destruction. Sandboxes may nest.
class SettingsSandbox
{
public:
    SettingsSandbox();
    ~SettingsSandbox();
    SettingsSandbox(const SettingsSandbox &) = delete;
    SettingsSandbox &operator=(const SettingsSandbox &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    QString configHome() const; // <root>/config
    QString dataHome() const;   // <root>/data

    // The settings file a program's SettingsStore writes, e.g. settingsFile("Quorlin").
    QString settingsFile(const QString &organisation) const;

    // The system environment with XDG_CONFIG_HOME and XDG_DATA_HOME pointing into
    // the sandbox, so a child program (quorlin, ondrellayer) sees the same store
    // and key as this process.
    QProcessEnvironment environment() const;

private:
    QTemporaryDir m_dir;
    SettingsSandbox *m_previous;
};
