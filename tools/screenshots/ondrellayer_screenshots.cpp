// Renders OndrelLayer's pages and panels to PNG:  ondrellayer_screenshots [--scale 2] <folder>
#include "fakeondrellayerservice.h"
#include "homeview.h"
#include "interfont.h"
#include "mainview.h"
#include "pageshots.h"
#include "resources.h"
#include "settingsstore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProgressBar>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTreeWidget>

namespace {

// Answers the device list on 127.0.0.1, so the device panel is drawn from a real fetch.
FakeHttpService http;

// Serializes the array to JSON text in QJsonDocument's default indented form, because the bundle
// setters below take the list as a string.
QString json(const QJsonArray &array)
{
    return QString::fromUtf8(QJsonDocument(array).toJson());
}

// Runs as renderPages' seed, after settings point at the throw-away folder and before any page is
// built. Every page therefore reads this user, this company, these two bundles and active server
// 11, which is the first company entry's ip_id.
void seedSettings()
{
    installInterFont();
    const QJsonArray company = {
        QJsonObject{{"ip_id", 11}, {"ipName", "London HQ"}, {"ip", "gw1.acme.example:1194"}},
        QJsonObject{{"ip_id", 12}, {"ipName", "Frankfurt Office"}, {"ip", "gw2.acme.example:1194"}},
        QJsonObject{{"ip_id", 13}, {"ipName", "Singapore Data Centre"}, {"ip", "gw3.acme.example:1194"}},
    };
    const QJsonArray shared = {
        QJsonObject{{"ip_id", 21}, {"ipName", "Shared Europe"}, {"ip", "eu.ondrellayer.example:1194"}},
        QJsonObject{{"ip_id", 22}, {"ipName", "Shared Asia"}, {"ip", "asia.ondrellayer.example:1194"}},
    };
    SettingsStore::setUsername(QStringLiteral("alex@acme.example"));
    SettingsStore::setCompanyName(QStringLiteral("Acme Corporation"));
    SettingsStore::setCompanyBundle(json(company));
    SettingsStore::setSharedBundle(json(shared));
    SettingsStore::setActiveServerID(11);

    const QJsonArray devices = {
        QJsonObject{{"brand", "Dell"}, {"model", "Latitude 7490"}, {"os_name", "Windows"}, {"os_version", "11"}},
        QJsonObject{{"brand", "Apple"}, {"model", "MacBook Air"}, {"os_name", "macOS"}, {"os_version", "14.5"}},
        QJsonObject{{"brand", "Google"}, {"model", "Pixel 8"}, {"os_name", "Android"}, {"os_version", "15"}},
    };
    // If the fake HTTP service does not start, no reply and no device URL are set, so nothing
    // answers the device panel's fetch; the other pages do not depend on it.
    if (http.start()) {
        // Static, so the backend outlives this function and keeps serving http through the whole
        // render loop, which runs after seeding returns.
        static FakeOndrelLayerService backend(http);
        http.setReply("POST", FakeOndrelLayerService::devicesPath,
                      FakeHttpReply::json({{"response_code", 1}, {"message", "ok"}, {"data", devices}}));
        // The device URL is taken from the fake backend's bootstrap fields, so the panel's fetch
        // goes to the local fake service.
        SettingsStore::setDeviceURL(backend.bootstrapFields().value(QStringLiteral("DeviceURL")));
    }
}

// Builds a fresh window and calls the named slot by name through the meta-object system. A
// misspelt name is not caught at compile time: invokeMethod's result is ignored, and the window
// comes back without the page change.
MainView *windowOn(const char *page)
{
    auto *window = new MainView;
    QMetaObject::invokeMethod(window, page);
    return window;
}

// Finds the home page by object name; the callers dereference the result without checking it.
HomeView *homeOf(MainView *window)
{
    return window->findChild<HomeView *>(QStringLiteral("home"));
}

// The home page as it looks once its public address was looked up.
MainView *homeWith(const char *panel, int status = 0)
{
    MainView *window = windowOn("goToHomeView");
    HomeView *home = homeOf(window);
    // Set by hand because no show event runs while rendering, so the page never looks up its
    // public address itself.
    home->findChild<QLabel *>(QStringLiteral("lblPublicIP"))->setText(QStringLiteral("Public IP : 203.0.113.24"));
    // With status 0 the call is skipped. A nonzero status reaches onStatusChanged before the panel
    // slot runs, as the second home shot does with 2.
    if (status != 0)
        QMetaObject::invokeMethod(home, "onStatusChanged", Q_ARG(int, status));
    QMetaObject::invokeMethod(home, panel);
    return window;
}

MainView *homeWithDevices()
{
    MainView *window = homeWith("goToDeviceView");
    QWidget *panel = window->findChild<QWidget *>(QStringLiteral("device"));
    // A show event is sent by hand because rendering never shows the panel, and without one the
    // panel would not start its device fetch.
    QShowEvent shown;
    QCoreApplication::sendEvent(panel, &shown);
    auto *list = panel->findChild<QTreeWidget *>(QStringLiteral("twDevice"));
    QElapsedTimer clock;
    clock.start();
    // Spins the event loop in 50 ms slices until the fetched devices fill the list, giving up
    // after 10 s. On timeout the window is still returned, so the shot is taken with an empty
    // list.
    while (list->topLevelItemCount() == 0 && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return window;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("Ondrel Layer"));
    initOndrelLayerResources();
    // Each entry pairs an output file name with a builder. renderPages builds, renders and deletes
    // the pages in this order, after seedSettings has run.
    const QVector<PageShot> pages = {
        {QStringLiteral("ondrellayer-splash.png"),
         [] {
             MainView *window = windowOn("goToSplashView");
             // A fixed value of 60 so the splash shot always shows the same partly filled bar.
             window->findChild<QProgressBar *>(QStringLiteral("progressBar"))->setValue(60);
             return window;
         }},
        {QStringLiteral("ondrellayer-login.png"), [] { return windowOn("goToLoginView"); }},
        {QStringLiteral("ondrellayer-reset.png"), [] { return windowOn("goToResetView"); }},
        {QStringLiteral("ondrellayer-email-confirm.png"), [] { return windowOn("goToEmailConfirmView"); }},
        {QStringLiteral("ondrellayer-home.png"), [] { return homeWith("goToServerView"); }},
        {QStringLiteral("ondrellayer-home-connected.png"), [] { return homeWith("goToServerView", 2); }},
        {QStringLiteral("ondrellayer-option.png"), [] { return homeWith("goToOptionView"); }},
        {QStringLiteral("ondrellayer-account.png"), [] { return homeWith("goToAccountView"); }},
        {QStringLiteral("ondrellayer-device.png"), homeWithDevices},
        {QStringLiteral("ondrellayer-change-password.png"), [] { return homeWith("goToChangePassView"); }},
        {QStringLiteral("ondrellayer-support.png"), [] { return homeWith("goToSupportView"); }},
    };
    // renderPages creates the application itself, so the name and resources are set up before it
    // is called.
    return renderPages(argc, argv, pages, seedSettings);
}
