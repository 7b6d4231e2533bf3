#pragma once

// OndrelLayer's backend on a FakeHttpService: the bootstrap document, the login
// with device registration and scrambled reply, the device list and the
// password-reset request. Scrambling uses the build's URL and reply keys, so the
// real client reads what this serves. QtCore only, for tests and the demo service.
//
// Usage (the FakeHttpService must already run, its address goes into the bootstrap):
//   FakeHttpService http;
//   http.start();
//   FakeOndrelLayerService backend(http);           // installs the four routes
//   backend.addAccount({"jane@example.com", "secret", ...});
//   qputenv("MARVESSA_FIRESTORE_URL", http.baseUrl().toUtf8());
//
// Routes (each may be replaced by the test with http.setReply/setHandler):
//   GET  bootstrapPath()  Firestore document of collection "Desktop"; fields
//                         "LoginURL" and "DeviceURL" scrambled with the URL key
//   POST loginPath        form username, pass, udid, brand, osName, osVersion, model, ...;
//                         known account: response_code 1 and its gateways, and the
//                         device (brand, model, osName, osVersion, udid) registered;
//                         otherwise response_code 2 "Invalid email or password"
//   POST devicesPath      form username, pass, udid; plain JSON, "data" = the
//                         account's registered devices
//   GET  forgetPath       query "email"; plain text answer, 200 in every case

#include "fakehttpservice.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <memory>

struct FakeOndrelLayerAccount
{
    QString email;
    QString password;
    QString companyName;
    QJsonArray companyGateways; // records made with FakeOndrelLayerService::gateway
    QJsonArray sharedGateways;
    int userType = 1;
    QString userStatus = QStringLiteral("active");
};

class FakeOndrelLayerService
{
public:
    static const QByteArray loginPath;   // "/ondrellayer/login"
    static const QByteArray devicesPath; // "/ondrellayer/devices"
    static const QByteArray forgetPath;  // "/ondrellayer/forget" (the e-mail follows in "?email=")

    explicit FakeOndrelLayerService(FakeHttpService &http);
    ~FakeOndrelLayerService();

    FakeOndrelLayerService(const FakeOndrelLayerService &) = delete;
    FakeOndrelLayerService &operator=(const FakeOndrelLayerService &) = delete;

    // Adds or replaces (same e-mail) an account the login and device routes accept.
    void addAccount(const FakeOndrelLayerAccount &account);
    // Devices registered by logins of that account, oldest first.
    QJsonArray devices(const QString &email) const;

    // Replaces one field of the bootstrap document as served (already scrambled
    // where the client expects it); see bootstrapFields() for the defaults.
    void setBootstrapField(const QString &field, const QString &value);
    QMap<QString, QString> bootstrapFields() const;

    // The plain addresses behind the scrambled bootstrap fields.
    QString loginUrl() const;
    QString devicesUrl() const;
    QString forgetUrl() const; // ends in "?email="

    // "/v1/projects/<project>/databases/(default)/documents/Desktop/<document>"
    static QByteArray bootstrapPath();
    static QString urlKey();
    static QString replyKey();

    // A login reply as the service sends it: JSON text scrambled with the reply key.
    static FakeHttpReply scrambledReply(const QJsonObject &reply);
    // The same, scrambling the UTF-8 bytes of the JSON text, as most services do.
    static FakeHttpReply scrambledUtf8Reply(const QJsonObject &reply);
    // A gateway record whose "config" is the Base64 of `configTemplate`.
    static QJsonObject gateway(int id, const QString &name, const QString &ip, const QString &configTemplate);
    // A gateway template made from a working client configuration (such as
    // TestVpnServer::clientConfig()): its first "remote <host> <port>" line becomes
    // "remote remoteIP remotePort". Unchanged when it has no such line.
    static QString gatewayTemplate(const QString &clientConfig);

private:
    struct State;
    FakeHttpService &m_http;
    std::shared_ptr<State> m_state;
};
