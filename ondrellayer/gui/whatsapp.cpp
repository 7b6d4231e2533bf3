/*
 * Turns a list of numbers into a chat link, using the first entry that still holds a digit once
 * every non-digit is dropped.
 */
#include "whatsapp.h"

#include <QRegularExpression>

QString whatsAppChatLink(const QString &numbers)
{
    static const QRegularExpression separators(QStringLiteral("[,;\\n]"));
    static const QRegularExpression nonDigits(QStringLiteral("\\D"));
    for (QString number : numbers.split(separators)) {
        number.remove(nonDigits);
        if (!number.isEmpty())
            return QStringLiteral("https://wa.me/") + number;
    }
    return QString();
}
