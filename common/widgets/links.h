#pragma once

#include <QString>
#include <QStringList>

// Opens a link (from the settings store or the bootstrap document) with the
// desktop's handler. Links arrive from outside, so only the given schemes open
// (web links unless told otherwise); any other link writes a debug line and
// opens nothing. Returns whether the desktop accepted it.
bool openLink(const QString &text,
              const QStringList &schemes = {QStringLiteral("http"), QStringLiteral("https")});
