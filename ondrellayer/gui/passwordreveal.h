#pragma once

class QLineEdit;
class QPushButton;

// Shows or hides a password field. The eye on the button tells what the next
// click does: an open eye while hidden, a struck eye while shown.
void setPasswordVisible(QLineEdit *field, QPushButton *toggle, bool visible);
