/*
 * Starts the application as a single instance. Resources and the application identity are set up
 * before the application object exists. A second launch only wakes the running instance and exits.
 * The first launch installs the font, the style and the main window.
 */
#include "countrydata.h"
#include "interfont.h"
#include "mainview.h"
#include "resources.h"
#include "singleinstance.h"
#include "startup.h"
#include "status.h"
#include "transparentbuttonstyle.h"

int main(int argc, char *argv[])
{
    prepareApplication(QStringLiteral("Ondrel Layer"), QStringLiteral("1.0.0"));
    initOndrelLayerResources();
    initCountryResources();

    QtSingleApplication app(argc, argv);
    if (app.isRunning()) {
        // Exit 0 whether or not the running instance took the message.
        app.sendMessage(QStringLiteral("Wake up!"), 5000);
        return 0;
    }
    // Closing the last window does not end the event loop.
    app.setQuitOnLastWindowClosed(false);
    // Registering Status lets it travel through queued signal connections.
    qRegisterMetaType<Status>("Status");
    installInterFont();
    app.setStyle(new TransparentButtonStyle);
    applyStyleSheet(app, QStringLiteral(":/style/style.qss"));

    MainView window;
    return runWindow(app, window);
}
