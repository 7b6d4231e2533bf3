/*
 * Wraps the application's default style and skips only the push-button panel whose palette button
 * colour has alpha zero.
 */
#include "transparentbuttonstyle.h"

#include <QStyleOption>

TransparentButtonStyle::TransparentButtonStyle()
    : QProxyStyle(nullptr)
{
}

void TransparentButtonStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                           const QWidget *widget) const
{
    // Only alpha zero counts; a half-transparent background still gets its panel drawn.
    if (element == PE_PanelButtonCommand && option->palette.button().color().alpha() == 0)
        return;
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}
