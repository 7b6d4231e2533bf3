#pragma once

#include <QLabel>
#include <QPixmap>

// Pages draw their pictures stretched to the label; an empty path clears it.
inline void showPicture(QLabel *label, const QString &path)
{
    label->setPixmap(QPixmap(path));
    label->setScaledContents(true);
}
