#pragma once

#include "logcapture.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTextCodec>

// The forms in which a secret could be found by grepping a settings file.
inline QList<QByteArray> greppableForms(const QString &secret)
{
    const QByteArray utf8 = secret.toUtf8();
    QList<QByteArray> forms{utf8,
                            utf8.toBase64(),
                            utf8.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals),
                            utf8.toHex(),
                            utf8.toHex().toUpper(),
                            QTextCodec::codecForName("UTF-16LE")->fromUnicode(secret),
                            QTextCodec::codecForName("UTF-16BE")->fromUnicode(secret),
                            secret.toLatin1()};
    // QSettings escapes non-ASCII text in its files.
    QByteArray escaped;
    for (const QChar c : secret)
        escaped += c.unicode() < 0x80 ? QByteArray(1, char(c.unicode()))
                                      : "\\x" + QByteArray::number(c.unicode(), 16);
    forms << escaped;
    return forms;
}

// The first form of secret found in the file, or an empty array.
inline QByteArray findSecretIn(const QString &path, const QString &secret)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "cannot read " + path.toUtf8();
    const QByteArray content = file.readAll();
    for (const QByteArray &form : greppableForms(secret)) {
        if (content.contains(form))
            return form;
    }
    return QByteArray();
}

// For a settings table row: the getter gives the default of the key's type.
#define CHECK_SETTINGS_DEFAULT(Name, Kind)                                                         \
    QCOMPARE(SettingsStore::get##Name(), SettingsValue<SettingsKind::Kind>::Type());
