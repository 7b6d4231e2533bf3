#pragma once

#include <QMessageBox>
#include <QString>

// The programs' plain message box: no parent, no title, no icon, one standard
// button, run modally. Returns what exec() returned; the only button is also the
// escape button, so closing the box answers with it too.
int showMessage(const QString &text, QMessageBox::StandardButton button = QMessageBox::Ok);
