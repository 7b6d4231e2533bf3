/*
 * Gives page tests a fake outside world. start() brings up the sandboxed settings and the fake
 * HTTP service, then points both the bootstrap URL and the stored backend address at that service.
 * Each serve method installs a canned reply for one method and path. serveBootstrap puts the
 * service's own address into its reply, so start() has to succeed first.
 */
#include "quorlinbackend.h"

#include "settingsstore.h"

#include <QJsonDocument>

bool QuorlinBackend::start()
{
    // The || short-circuits, so the service is not started when the sandbox is invalid.
    if (!settings.isValid() || !service.start())
        return false;
    qputenv("MARVESSA_FIRESTORE_URL", service.baseUrl().toUtf8());
    // Writes the backend address directly, so tests that skip serveBootstrap still reach the fake.
    SettingsStore::setBaseURL(service.baseUrl());
    return true;
}

void QuorlinBackend::serveBootstrap()
{
    // The bootstrap's Host is the service itself, so calls made after bootstrapping come back to
    // the same fake.
    service.setReply("GET", firestorePath(),
                     FakeHttpReply::raw(FakeHttpService::firestoreDocument({{"Host", service.baseUrl()},
                                                                            {"Token", "test-token"},
                                                                            {"Website", "https://example.com"},
                                                                            {"WhatsApp", "https://example.com/wa"},
                                                                            {"Telegram", "https://example.com/tg"}})));
}

void QuorlinBackend::serveLogin(const QString &status, const QString &message)
{
    // Only status and message vary; the account data block is the same in every reply.
    service.setReply("POST", "/accounts/login",
                     FakeHttpReply::json({{"status", status},
                                          {"message", message},
                                          {"data", QJsonObject{{"duration", "30 days"},
                                                               {"expiration_date", 1900000000},
                                                               {"max_device", 3},
                                                               {"status", "active"},
                                                               {"is_trial", false}}}}));
}

void QuorlinBackend::serveServerList(const QString &result, const QString &message, const QJsonArray &servers)
{
    service.setReply("GET", "/servers/list",
                     FakeHttpReply::json({{"result", result},
                                          {"message", message},
                                          {"data", QJsonObject{{"Servers", servers}}}}));
}

void QuorlinBackend::serveServerCheck(const QString &status, const QString &message, int delayMs)
{
    // A delay keeps the check pending, so a test can watch the page while it waits.
    service.setReply("POST", "/servers/connection",
                     FakeHttpReply::json({{"status", status}, {"message", message}}).withDelay(delayMs));
}

// Every server shares the same group and country code, and the name comes from the id; for
// example, 3 gives "City 3".
QJsonObject QuorlinBackend::server(int id, const QString &ovpn)
{
    return {{"id", id},
            {"name", QStringLiteral("City %1").arg(id)},
            {"group_name", "Germany"},
            {"country_code", "276"},
            {"ovpn", ovpn}};
}
