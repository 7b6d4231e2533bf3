#pragma once

class QCoreApplication;

// Quits the event loop on SIGINT and SIGTERM, from the loop itself, so that
// the objects on main's stack end their child processes on the way out.
// Unix only; does nothing elsewhere.
void quitOnSignals(QCoreApplication &app);
