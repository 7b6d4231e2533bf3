#pragma once

#include "attemptend.h"

#include <QMap>
#include <QString>

class QApplication;
class QObject;
class QWidget;
class QtSingleApplication;

// The steps both programs' main() share.

// Before the application object exists: high-DPI attributes, name and version;
// on X11 no OpenGL unless QT_XCB_GL_INTEGRATION asks for it.
// Also stamps log lines (stampLogLines).
void prepareApplication(const QString &name, const QString &version);

// Every log line of the program starts with the local date and time (to the
// millisecond, with the zone) and its level.
void stampLogLines();

// Once the first window is shown: takes back what prepareApplication put into
// the environment, so programs started from ours do not inherit it.
void forgetOpenGlChoice();

// Installs a style sheet resource (its text up to the first NUL byte) as the
// application style sheet; a resource that does not open is skipped silently.
void applyStyleSheet(QApplication &app, const QString &resource);

// Starts tunnels through the tunnel service when the program runs as its user
// (Linux), and shows every refusal of a tunnel in the programs' message box
// while `context` lives.
void startTunnelsAsUser(QObject *context);

// What a program tells the user when the engine ended an attempt that took
// too long (VPNConnection::attemptTimedOut), by OpenVPN's reason; the text for
// FailureReason::Unknown stands for every reason without one of its own.
using AttemptEndTexts = QMap<FailureReason, QString>;

// Shows that text in the programs' message box, after the Disconnected of
// that end, while `context` lives.
void explainEndedAttempts(QObject *context, const AttemptEndTexts &texts);

// Makes window the activation window, shows it on every message from a later
// start, shows it and runs the event loop (tunnels as startTunnelsAsUser says).
int runWindow(QtSingleApplication &app, QWidget &window);
