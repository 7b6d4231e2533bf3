/*
 * The timer's presses run inside the first click's nested event loop, and running flips to false
 * once that click returns.
 */
#include "pressagain.h"

#include <QAbstractButton>
#include <QTimer>
#include <QtTest>

int pressAgainWhileRunning(QAbstractButton *button, int extra)
{
    int landed = 0;
    int pressed = 0;
    bool running = true;
    QTimer again;
    again.setInterval(100);
    QObject::connect(&again, &QTimer::timeout, [&] {
        if (pressed == extra) {
            again.stop();
            return;
        }
        ++pressed;
        // This is read before clicking, because the extra click itself may let the first press
        // return.
        const bool whileRunning = running;
        QTest::mouseClick(button, Qt::LeftButton);
        if (whileRunning)
            ++landed;
    });
    again.start();
    QTest::mouseClick(button, Qt::LeftButton);
    running = false;
    again.stop();
    return landed;
}
