/*
 * Redirects QSettings' native user-scope path and the data-protection home into a temporary
 * directory for each sandbox's lifetime. g_current and m_previous form a stack, so sandboxes must
 * be destroyed in reverse order of creation for each one to restore its outer one.
 */
#include "settingssandbox.h"

#include "dataprotection.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace {
SettingsSandbox *g_current = nullptr;

void pointAt(const QString &configHome, const QString &dataHome)
{
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, configHome);
    DataProtection::setDataHome(dataHome);
}
} // namespace

SettingsSandbox::SettingsSandbox()
    : m_previous(g_current)
{
    QDir().mkpath(configHome());
    QDir().mkpath(dataHome());
    pointAt(configHome(), dataHome());
    // This becomes the outer sandbox of the next one constructed.
    g_current = this;
}

SettingsSandbox::~SettingsSandbox()
{
    if (m_previous)
        pointAt(m_previous->configHome(), m_previous->dataHome());
    else
        pointAt(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation), QString());
    g_current = m_previous;
}

QString SettingsSandbox::configHome() const
{
    return m_dir.filePath(QStringLiteral("config"));
}

QString SettingsSandbox::dataHome() const
{
    return m_dir.filePath(QStringLiteral("data"));
}

QString SettingsSandbox::settingsFile(const QString &organisation) const
{
    // Example: settingsFile("X") gives <root>/config/X/ followed by the fixed file name.
    return configHome() + QLatin1Char('/') + organisation + QStringLiteral("/Marvessa Limited.conf");
}

QProcessEnvironment SettingsSandbox::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    return env;
}
