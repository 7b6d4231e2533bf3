#include "messagebox.h"

int showMessage(const QString &text, QMessageBox::StandardButton button)
{
    QMessageBox box;
    box.setText(text);
    box.setStandardButtons(button);
    return box.exec();
}
