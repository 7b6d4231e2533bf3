#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>

// The programs' plain message box: no parent, no title, no icon, one standard
// button, run modally. Returns what exec() returned; the only button is also the
// escape button, so closing the box answers with it too.
int showMessage(const QString &text, QMessageBox::StandardButton button = QMessageBox::Ok);
// The same box, held in *shown while it is open: a box that tells of a passing
// state is closed by its caller once that state has ended.
int showMessage(const QString &text, QPointer<QMessageBox> *shown,
                QMessageBox::StandardButton button = QMessageBox::Ok);

// Both login pages refuse an empty user name, then an empty password, with a box.
// Returns true when both are filled; only emptiness counts, blanks are sent as typed.
bool credentialsEntered(const QString &username, const QString &password);
