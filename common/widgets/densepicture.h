#pragma once

#include <QString>

class QLabel;

// Forms name pictures drawn at their label's size, which is cheap to decode and
// keep. Where a screen has more pixels per point, the label gets the larger
// drawing kept beside it (for example ":/img/images/logo@4x.png") instead.
void useLargePictureOnDenseScreens(QLabel *label, const QString &largePicture);
