#pragma once

class QAbstractButton;

// Presses the button, and presses it `extra` more times, 100 ms apart, while that
// first press has not returned (its request waits in a nested event loop). Returns
// how many of the extra presses came before it returned; the service behind the
// press must be slow enough for all of them.
int pressAgainWhileRunning(QAbstractButton *button, int extra = 2);
