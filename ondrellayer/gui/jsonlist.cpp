/*
 * Converts the text to UTF-8 and parses it; any document that is not an array yields
 * QJsonDocument's empty array.
 */
#include "jsonlist.h"

#include <QJsonDocument>

QJsonArray jsonArrayFromText(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).array();
}
