#include "densepicture.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>

void useLargePictureOnDenseScreens(QLabel *label, const QString &largePicture)
{
    // The highest ratio of any screen: the window may be moved there.
    if (qApp->devicePixelRatio() > 1)
        label->setPixmap(QPixmap(largePicture));
}
