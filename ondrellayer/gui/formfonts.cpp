/*
 * Makes a form's fonts pixel-sized and shrinks single-line label and button text until it fits.
 * fitFormFonts walks the form and all its children. For each size a widget sets itself, it keeps
 * the number and changes the unit from points to pixels. It then asks textRoom how wide the text
 * may be and lowers the pixel size one step at a time.
 */
#include "formfonts.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

namespace {
// Text never shrinks below 8 pixels, even if it still overflows at that size.
constexpr int smallestPixelSize = 8;

// Width the widget gives its text, or -1 for widgets whose text is not one fixed line.
int textRoom(const QWidget *widget, QString *text)
{
    if (auto *label = qobject_cast<const QLabel *>(widget)) {
        if (label->wordWrap() || label->text().isEmpty())
            return -1;
        *text = label->text();
        // The room is the contents width less both margins and any positive indent.
        return label->contentsRect().width() - 2 * label->margin() - qMax(label->indent(), 0);
    }
    if (auto *button = qobject_cast<const QPushButton *>(widget)) {
        if (button->text().isEmpty())
            return -1;
        *text = button->text();
        // A button loses its icon width plus 4, and a further 6 pixels.
        const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
        return button->width() - icon - 6;
    }
    return -1;
}
} // namespace

void fitFormFonts(QWidget *form)
{
    QList<QWidget *> widgets = form->findChildren<QWidget *>();
    widgets.prepend(form);
    for (QWidget *widget : widgets) {
        QFont font = widget->font();
        // Only sizes the form sets itself; inherited ones follow their parent.
        if (widget->testAttribute(Qt::WA_SetFont) && (font.resolve() & QFont::SizeResolved) && font.pointSize() > 0) {
            // For example, 10 points becomes 10 pixels, whatever the screen's dots per inch.
            font.setPixelSize(font.pointSize());
            widget->setFont(font);
        }

        QString text;
        const int room = textRoom(widget, &text);
        if (room <= 0)
            continue;
        int pixels = QFontInfo(font).pixelSize();
        bool shrunk = false;
        // For example, 14-pixel text that is 3 pixels too wide drops to 13, then 12, and so on
        // until it fits or reaches 8.
        while (pixels > smallestPixelSize && QFontMetrics(font).horizontalAdvance(text) > room) {
            font.setPixelSize(--pixels);
            shrunk = true;
        }
        // Text that already fits leaves the widget's font as the first step set it.
        if (shrunk)
            widget->setFont(font);
    }
}
