#pragma once

#include <QString>

class QApplication;
class QWidget;
class QtSingleApplication;

// The steps both programs' main() share.

// Before the application object exists: high-DPI attributes, name and version;
// on X11 no OpenGL unless QT_XCB_GL_INTEGRATION asks for it.
void prepareApplication(const QString &name, const QString &version);

// Installs a style sheet resource (its text up to the first NUL byte) as the
// application style sheet; a resource that does not open is skipped silently.
void applyStyleSheet(QApplication &app, const QString &resource);

// Makes window the activation window, shows it on every message from a later
// start, shows it and runs the event loop.
int runWindow(QtSingleApplication &app, QWidget &window);
