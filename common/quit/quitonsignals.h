#pragma once

#include <functional>

class QCoreApplication;

// Quits the event loop on SIGINT and SIGTERM, from the loop itself, so that
// the objects on main's stack end their child processes on the way out.
// Unix only; does nothing elsewhere.
// With `instead`, that is called (once) rather than quitting at once.
void quitOnSignals(QCoreApplication &app, std::function<void()> instead = {});
