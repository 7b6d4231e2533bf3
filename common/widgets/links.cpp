/*
 * Parses the text tolerantly and passes it to the desktop only when it is valid and its scheme,
 * compared case-insensitively, is allowed.
 */
#include "links.h"

#include <QDebug>
#include <QDesktopServices>
#include <QUrl>

bool openLink(const QString &text, const QStringList &schemes)
{
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid() || !schemes.contains(url.scheme(), Qt::CaseInsensitive)) {
        qDebug().noquote() << "Link Not Opened:" << text;
        return false;
    }
    return QDesktopServices::openUrl(url);
}
