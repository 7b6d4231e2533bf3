/*
 * Registers the nine Inter faces in list order and stops at the first failure. Faces that loaded
 * before the failure stay registered. "Inter" becomes the application font even when no face
 * loaded.
 */
#include "interfont.h"

#include "messagebox.h"

#include <QApplication>
#include <QDebug>
#include <QFont>
#include <QFontDatabase>

int installInterFont(const QString &dir)
{
    static const char *const faces[] = {
        "Inter-Black.ttf", "Inter-Bold.ttf",   "Inter-ExtraBold.ttf", "Inter-ExtraLight.ttf", "Inter-Light.ttf",
        "Inter-Medium.ttf", "Inter-Regular.ttf", "Inter-SemiBold.ttf", "Inter-Thin.ttf",
    };
    int registered = 0;
    for (const char *face : faces) {
        // addApplicationFont returns a negative id on failure.
        if (QFontDatabase::addApplicationFont(dir + QLatin1Char('/') + QLatin1String(face)) < 0) {
            showMessage(QStringLiteral("Font Failed"));
            qDebug() << "Error loading custom fonts. Using platform fonts";
            break;
        }
        ++registered;
    }
    // Reached after a failure too, so the font is requested whether or not its faces exist.
    QFont font(QStringLiteral("Inter"));
    font.setStyleStrategy(QFont::PreferAntialias);
    QApplication::setFont(font);
    return registered;
}
