#pragma once

class QWidget;

// The forms were laid out with one point per pixel. On 96-dpi desktops their
// point sizes would overflow the fixed labels and buttons, so each size set in a
// form is taken as that many pixels, and a text still wider than its widget is
// drawn smaller until it fits. Call on a finished form tree; calling it again on
// the same widgets changes nothing.
void fitFormFonts(QWidget *form);
