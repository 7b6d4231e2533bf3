#pragma once

#include <QString>

// Registers the nine Inter faces found in `dir` and makes "Inter" the
// application font. At the first face that fails it shows one "Font Failed"
// box and registers none of the rest. Returns the number of faces registered.
int installInterFont(const QString &dir = QStringLiteral(":/fonts/fonts"));
