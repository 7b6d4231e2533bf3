#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Whole-file reads and writes of the scratch copies tests make.
inline QByteArray readScratch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

inline bool writeScratch(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}
