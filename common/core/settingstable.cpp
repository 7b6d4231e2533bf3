/*
 * Reads and writes one key of a program's per-user settings, opening a fresh QSettings store under
 * the scope's organisation on every call. The kind picks the conversion: Int and Bool fall back to
 * 0 and false, Protected values are sealed and unsealed through DataProtection, Scrambled ones are
 * unscrambled with the scope's key on read but written as given, and the rest are plain strings.
 */
#include "settingstable.h"

#include "dataprotection.h"
#include "scramble.h"

#include <QDebug>
#include <QSettings>

const char kSettingsApplication[] = "Marvessa Limited";

namespace {

QString readProtected(const QString &name, const QVariant &stored)
{
    // A value written in the clear by an older build is returned as it is; the
    // next write of the key seals it.
    if (stored.type() != QVariant::ByteArray)
        return stored.toString();
    QByteArray plain;
    // A blob that fails to unseal reads as an empty string after a warning, so the caller gets the
    // same value as for an absent key.
    if (!DataProtection::unprotect(stored.toByteArray(), &plain)) {
        qWarning().noquote() << "Could not unseal" << name;
        return QString();
    }
    return QString::fromUtf8(plain);
}

} // namespace

QVariant readSetting(const SettingsScope &scope, const char *key, SettingsKind kind)
{
    QSettings settings(QString::fromLatin1(scope.organisation), QString::fromLatin1(kSettingsApplication));
    const QString name = QString::fromLatin1(key);
    switch (kind) {
    case SettingsKind::Int:
        return settings.value(name, 0).toInt();
    case SettingsKind::Bool:
        return settings.value(name, false).toBool();
    case SettingsKind::Protected:
        // Checked with contains() so that an absent key reads as an empty string without any
        // unsealing attempt.
        return settings.contains(name) ? readProtected(name, settings.value(name)) : QString();
    case SettingsKind::Scrambled:
        // A scope whose scrambleKey is null gives an empty key here, which leaves the decoded
        // Base64 bytes unchanged.
        return unscramble(settings.value(name, QString()).toString(),
                          QString::fromLatin1(scope.scrambleKey));
    case SettingsKind::LoggedString: {
        const QString value = settings.value(name, QString()).toString();
        qDebug() << "Read" << name << value;
        return value;
    }
    case SettingsKind::String:
        break;
    }
    return settings.value(name, QString()).toString();
}

void writeSetting(const SettingsScope &scope, const char *key, SettingsKind kind, const QVariant &value)
{
    QSettings settings(QString::fromLatin1(scope.organisation), QString::fromLatin1(kSettingsApplication));
    const QString name = QString::fromLatin1(key);
    switch (kind) {
    case SettingsKind::Int:
        settings.setValue(name, value.toInt());
        return;
    case SettingsKind::Bool:
        settings.setValue(name, value.toBool());
        return;
    case SettingsKind::Protected: {
        // Never fall back to the clear text: without protection nothing is written.
        const QByteArray blob = DataProtection::protect(value.toString().toUtf8());
        if (blob.isEmpty())
            qWarning().noquote() << "Could not protect" << name;
        else
            settings.setValue(name, blob);
        return;
    }
    case SettingsKind::LoggedString:
        qDebug() << "Store" << name << value.toString();
        break;
    case SettingsKind::String:
    case SettingsKind::Scrambled:
        break;
    }
    // LoggedString, String and Scrambled all end here and store the plain string, so Scrambled
    // text is kept exactly as delivered.
    settings.setValue(name, value.toString());
}
