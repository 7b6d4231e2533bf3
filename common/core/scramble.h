#pragma once

#include <QString>

// The bootstrap's scrambling: Base64 of the bytes XOR-ed with a cycling key.
// Key characters above U+00FF leave their byte unchanged.
QString unscramble(const QString &text, const QString &key);

// The inverse of unscramble for Latin-1 text; used by tests and the demo service.
QString scramble(const QString &plain, const QString &key);
