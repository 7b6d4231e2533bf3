#pragma once

#include <QJsonArray>
#include <QString>

// The array of a stored JSON list; empty when the text is empty or no array.
QJsonArray jsonArrayFromText(const QString &text);
