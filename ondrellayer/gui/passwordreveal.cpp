/*
 * Sets the eye icon and the echo mode together from one flag, so the two always agree.
 */
#include "passwordreveal.h"

#include <QIcon>
#include <QLineEdit>
#include <QPushButton>

void setPasswordVisible(QLineEdit *field, QPushButton *toggle, bool visible)
{
    toggle->setIcon(QIcon(visible ? QStringLiteral(":/img/images/eye_hide.png")
                                  : QStringLiteral(":/img/images/eye_show.png")));
    toggle->setIconSize(QSize(16, 16));
    // Normal echo shows the typed characters.
    field->setEchoMode(visible ? QLineEdit::Normal : QLineEdit::Password);
}
