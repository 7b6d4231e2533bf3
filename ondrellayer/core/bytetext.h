#pragma once

#include <QByteArray>
#include <QString>

// Bytes read as UTF-8 text up to the first zero byte, as replies and tool output
// are read.
inline QString textUpToZero(const QByteArray &bytes)
{
    const int zero = bytes.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? bytes : bytes.left(zero));
}
