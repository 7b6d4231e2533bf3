/*
 * Reversible XOR-and-Base64 transform over Latin-1 bytes: scramble XORs and then encodes,
 * unscramble decodes and then XORs; an empty key makes both plain Base64.
 */
#include "scramble.h"

#include <QByteArray>

namespace {

QByteArray xorWithKey(QByteArray bytes, const QString &key)
{
    if (key.isEmpty())
        return bytes;
    for (int i = 0; i < bytes.size(); ++i) {
        // The key cycles by byte index: with a three-character key, byte index 4 uses key index 1.
        const ushort code = key.at(i % key.size()).unicode();
        if (code < 256)
            bytes[i] = char(uchar(bytes.at(i)) ^ code);
    }
    return bytes;
}

} // namespace

QString unscramble(const QString &text, const QString &key)
{
    return QString::fromLatin1(xorWithKey(QByteArray::fromBase64(text.toLatin1()), key));
}

QString scramble(const QString &plain, const QString &key)
{
    return QString::fromLatin1(xorWithKey(plain.toLatin1(), key).toBase64());
}
