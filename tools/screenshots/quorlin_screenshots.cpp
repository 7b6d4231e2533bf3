// Renders Quorlin's pages to PNG:  quorlin_screenshots [--scale 2] <folder>
#include "homeview.h"
#include "loginview.h"
#include "pageshots.h"
#include "resources.h"
#include "settingsstore.h"
#include "splashview.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A cached server list, so the home page shows what a user sees.
void seedSettings()
{
    struct Sample
    {
        int id;
        const char *name;
        const char *group;
        const char *country;
    };
    // The fourth field is kept as the string shown and written into country_code unchanged.
    const Sample samples[] = {
        {1, "Frankfurt", "Germany", "276"},
        {2, "Amsterdam", "Netherlands", "528"},
        {3, "Tokyo", "Japan", "392"},
        {4, "New York", "United States", "840"},
    };
    QJsonArray servers;
    for (const Sample &s : samples) {
        // Each entry carries an empty "ovpn" field alongside its id, name, group and country.
        servers.append(QJsonObject{{"id", s.id},
                                   {"name", s.name},
                                   {"group_name", s.group},
                                   {"country_code", s.country},
                                   {"ovpn", ""}});
    }
    // Stored as JSON text in the IP bundle, the cached list that gives the home page its servers
    // without a network call.
    SettingsStore::setIPBundle(QString::fromUtf8(QJsonDocument(servers).toJson()));
    // Active server 1 matches the first sample, so the home page has a selected server.
    SettingsStore::setActiveServerID(1);
    SettingsStore::setUsername(QStringLiteral("alex@example.com"));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("Quorlin"));
    initQuorlinResources();
    const QVector<PageShot> pages = {
        {QStringLiteral("quorlin-splash.png"), [] { return new SplashView; }},
        {QStringLiteral("quorlin-login.png"), [] { return new LoginView; }},
        {QStringLiteral("quorlin-home.png"), [] { return new HomeView; }},
    };
    // The seed applies the form font and then stores the list. Both steps run after settings point
    // at the temporary folder and before any page is built.
    return renderPages(argc, argv, pages, [] {
        applyFormFont();
        seedSettings();
    });
}
