#pragma once

#include <QProxyStyle>

// The platform style, except that a push button whose style sheet makes its
// background transparent draws no panel. Fusion would paint that panel as a
// black bevel; the forms mean a text or icon on the page's own background.
class TransparentButtonStyle : public QProxyStyle
{
public:
    TransparentButtonStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
};
