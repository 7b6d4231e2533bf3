/*
 * Shows a modal message box with no parent, optionally exposed through a guarded pointer, and
 * checks the login fields in order, stopping at the first empty one.
 */
#include "messagebox.h"

int showMessage(const QString &text, QMessageBox::StandardButton button)
{
    return showMessage(text, nullptr, button);
}

int showMessage(const QString &text, QPointer<QMessageBox> *shown, QMessageBox::StandardButton button)
{
    QMessageBox box;
    box.setText(text);
    box.setStandardButtons(button);
    // The QPointer clears itself when the box on the stack is destroyed on return.
    if (shown)
        *shown = &box;
    return box.exec();
}

bool credentialsEntered(const QString &username, const QString &password)
{
    if (username.isEmpty()) {
        showMessage(QStringLiteral("Username Cannot Be Empty"));
        return false;
    }
    if (password.isEmpty()) {
        showMessage(QStringLiteral("Password Cannot Be Empty"));
        return false;
    }
    return true;
}
