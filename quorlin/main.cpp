/*
 * Starts Quorlin: registers resources, lets only one instance run, then sets the application-wide
 * font, style, metatype and style sheet before running the main window.
 */
#include "countrydata.h"
#include "mainview.h"
#include "resources.h"
#include "singleinstance.h"
#include "startup.h"
#include "status.h"
#include "transparentbuttonstyle.h"

int main(int argc, char *argv[])
{
    prepareApplication(QStringLiteral("Quorlin"), QStringLiteral("1.0.0"));
    initQuorlinResources();
    initCountryResources();

    // A second launch only messages the running instance and exits.
    QtSingleApplication app(argc, argv);
    if (app.isRunning()) {
        // Exit 0 whether or not the running instance took the message.
        app.sendMessage(QStringLiteral("Wake up!"), 5000);
        return 0;
    }
    // Closing the window keeps the process running, so the tray icon stays.
    app.setQuitOnLastWindowClosed(false);
    applyFormFont();
    app.setStyle(new TransparentButtonStyle);
    // Registered by name so Status values can pass through queued connections.
    qRegisterMetaType<Status>("Status");
    applyStyleSheet(app, QStringLiteral(":/style/style.qss"));

    MainView window;
    return runWindow(app, window);
}
