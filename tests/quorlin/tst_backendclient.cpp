/*
 * Tests the backend client's free functions against a fake HTTP service on one local port. Before
 * each test, init() builds a fresh settings sandbox and loads it with the kPrevious account, a
 * known bearer token and a cached server bundle. It also clears the service's routes and request
 * log. Each data row serves one reply, makes one call, and compares both the returned result and
 * the whole stored account or links with the row. verifySent then checks what went over the wire.
 * One last test captures the message log across a full session and searches it for secrets.
 */
#include "backendclient.h"
#include "fakehttpservice.h"
#include "settingssandbox.h"
#include "settingsstore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

#include <memory>

using Account = QVariantMap;
using Form = QList<QPair<QString, QString>>;

namespace {

// A distinct value, so verifySent and the log test can tell this token from the one the bootstrap
// document brings.
const QString kToken = QStringLiteral("tok-Qx7-secret");
const QString kOldPassword = QStringLiteral("old-pw");
const QString kNewUser = QStringLiteral("new user");
// Contains &, =, +, a space and non-ASCII characters to test percent-encoding of the form body;
// the exact bytes are expected in login().
const QString kNewPassword = QString::fromUtf8("p&w=x+y z\xc3\xbc\xe2\x82\xac");

// The account keys the login and account calls write, as the store reads them back.
Account storedAccount()
{
    // Rows compare this whole map, so a call that writes a key it should leave alone fails the
    // comparison.
    return {
        {"IsLoggedIn", SettingsStore::getIsLoggedIn()},
        {"Username", SettingsStore::getUsername()},
        {"Password", SettingsStore::getPassword()},
        {"Duration", SettingsStore::getDuration()},
        {"CreationDate", SettingsStore::getCreationDate()},
        {"ExpiryDate", SettingsStore::getExpiryDate()},
        {"MaxDeviceCount", SettingsStore::getMaxDeviceCount()},
        {"ActiveDeviceCount", SettingsStore::getActiveDeviceCount()},
        {"UserStatus", SettingsStore::getUserStatus()},
        {"IsTrial", SettingsStore::getIsTrial()},
    };
}

// What every test starts from: a user logged in earlier.
const Account kPrevious{
    {"IsLoggedIn", false},      {"Username", "old-user"}, {"Password", kOldPassword},
    {"Duration", "old"},        {"CreationDate", 11},     {"ExpiryDate", 22},
    {"MaxDeviceCount", 33},     {"ActiveDeviceCount", 44}, {"UserStatus", "old-status"},
    {"IsTrial", true},
};

// Copies account and overwrites or adds each key from changes, keeping all other keys; for
// example, merged(kPrevious, {{"Username", "x"}}) differs from kPrevious only in Username.
Account merged(Account account, const Account &changes)
{
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        account.insert(it.key(), it.value());
    return account;
}

// The order is address, token, website, WhatsApp, Telegram, matching the lists in
// fetchRemoteConfig_data.
QStringList storedLinks()
{
    return {SettingsStore::getBaseURL(), SettingsStore::getBearerToken(), SettingsStore::getWebsiteURL(),
            SettingsStore::getWhatsAppURL(), SettingsStore::getTelegramURL()};
}

// An empty data object is left out, so reply("success", "ok") has no "data" key at all; rows that
// need an empty data object build the JSON themselves.
QJsonObject reply(const QString &status, const QString &message, const QJsonObject &data = {})
{
    QJsonObject object{{"status", status}, {"message", message}};
    if (!data.isEmpty())
        object.insert("data", data);
    return object;
}

// serverList compares the stored bundle with this exact serialisation, so the client must store
// the list in this same form.
QString serversJson(const QJsonArray &servers)
{
    return QString::fromUtf8(QJsonDocument(servers).toJson());
}

// The second entry has no id and the third has no group name; findServerById relies on the entry
// without an id.
const QJsonArray kServers{
    QJsonObject{{"id", 4}, {"name", "Tokyo"}, {"group_name", "Asia"}, {"country_code", "392"}, {"ovpn", "cfg4"}},
    QJsonObject{{"name", "No id"}, {"ovpn", "cfg-none"}},
    QJsonObject{{"id", 9}, {"name", "Oslo"}, {"country_code", "578"}, {"ovpn", "cfg9"}},
};

// Globals, because a message handler is a plain function pointer and cannot capture.
QtMessageHandler g_previousHandler = nullptr;
QStringList g_log;

// Records each message, then forwards it so normal output still appears.
void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_log.append(message);
    g_previousHandler(type, context, message);
}

} // namespace

class TestBackendClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // One service for the whole run; init() clears its routes and requests before each test.
        QVERIFY(service.start());
    }

    void init()
    {
        // A new sandbox per test, dropped in cleanup, so settings do not leak between rows.
        sandbox = std::make_unique<SettingsSandbox>();
        QVERIFY(sandbox->isValid());
        // Undoes the 300 ms transfer timeout that silentServerTimesOut sets.
        setTransferTimeoutForTesting(0);
        // Set again before every test, since silentServerTimesOut points it at a service of its
        // own.
        qputenv("MARVESSA_FIRESTORE_URL", service.baseUrl().toUtf8());
        service.clearRoutes();
        service.clearRequests();
        SettingsStore::setBaseURL(service.baseUrl());
        SettingsStore::setBearerToken(kToken);
        // A marker value: a row whose bundle is still this shows that the call did not replace the
        // cache.
        SettingsStore::setIPBundle(QStringLiteral("[\"cached\"]"));
        SettingsStore::setIsLoggedIn(kPrevious["IsLoggedIn"].toBool());
        SettingsStore::setUsername(kPrevious["Username"].toString());
        SettingsStore::setPassword(kPrevious["Password"].toString());
        SettingsStore::setDuration(kPrevious["Duration"].toString());
        SettingsStore::setCreationDate(kPrevious["CreationDate"].toInt());
        SettingsStore::setExpiryDate(kPrevious["ExpiryDate"].toInt());
        SettingsStore::setMaxDeviceCount(kPrevious["MaxDeviceCount"].toInt());
        SettingsStore::setActiveDeviceCount(kPrevious["ActiveDeviceCount"].toInt());
        SettingsStore::setUserStatus(kPrevious["UserStatus"].toString());
        SettingsStore::setIsTrial(kPrevious["IsTrial"].toBool());
        // Checks that the seeded values read back as written; otherwise later comparisons against
        // kPrevious would mean nothing.
        QCOMPARE(storedAccount(), kPrevious);
    }

    void cleanup() { sandbox.reset(); }

    void fetchRemoteConfig_data()
    {
        QTest::addColumn<FakeHttpReply>("served");
        QTest::addColumn<QString>("expected"); // "" = the toolkit's error text
        QTest::addColumn<QStringList>("stored");

        const QStringList before{"old-host", "old-token", "old-web", "old-wa", "old-tg"};
        // The extra "Other" field is ignored, and all five links are replaced.
        QTest::newRow("all fields")
            << FakeHttpReply::raw(FakeHttpService::firestoreDocument({{"Host", "https://api.example"},
                                                                      {"Token", "T-1"},
                                                                      {"Website", "https://w.example"},
                                                                      {"WhatsApp", "https://wa.example"},
                                                                      {"Telegram", "https://t.example"},
                                                                      {"Other", "ignored"}}))
            << "Success" << QStringList{"https://api.example", "T-1", "https://w.example", "https://wa.example",
                                        "https://t.example"};
        // Without an address and a token no call works: a document lacking them keeps the stored ones.
        QTest::newRow("no fields") << FakeHttpReply::raw(R"({"name":"doc"})") << "Success"
                                   << QStringList{"old-host", "old-token", "", "", ""};
        // Handled like a document without fields: the address and token stay, while the three
        // links are overwritten with empty text.
        QTest::newRow("fields not an object") << FakeHttpReply::raw(R"({"fields":["Host"]})") << "Success"
                                              << QStringList{"old-host", "old-token", "", "", ""};
        // Host without a stringValue is skipped, so old-host stays. Token is taken, and a
        // plain-string Website counts as missing and becomes empty.
        QTest::newRow("field without stringValue")
            << FakeHttpReply::raw(R"({"fields":{"Host":{"integerValue":"5"},"Token":{"stringValue":"T-2"},)"
                                  R"("Website":"plain"}})")
            << "Success" << QStringList{"old-host", "T-2", "", "", ""};
        // A plain-string Host and a numeric stringValue for Token are both skipped; only Website's
        // real string is stored.
        QTest::newRow("stringValue of another type")
            << FakeHttpReply::raw(R"({"fields":{"Host":"plain.example","Token":{"stringValue":7},)"
                                  R"("Website":{"stringValue":"w.example"}}})")
            << "Success" << QStringList{"old-host", "old-token", "w.example", "", ""};
        // Present but empty strings overwrite the address and token too; only a missing value
        // keeps them.
        QTest::newRow("empty texts are stored")
            << FakeHttpReply::raw(FakeHttpService::firestoreDocument({{"Host", ""}, {"Token", ""}})) << "Success"
            << QStringList{"", "", "", "", ""};
        // A body that is not an object writes nothing, so even the three links keep their old
        // values.
        QTest::newRow("array") << FakeHttpReply::raw("[]") << "Empty Firestore" << before;
        QTest::newRow("not json") << FakeHttpReply::raw("<html></html>") << "Empty Firestore" << before;
        // A valid document sent with 404 is ignored: the result is the toolkit's error text and
        // nothing is stored.
        QTest::newRow("not found") << FakeHttpReply::raw(FakeHttpService::firestoreDocument({{"Host", "h"}}), 404)
                                   << "" << before;
        QTest::newRow("dropped") << FakeHttpReply::dropped() << "" << before;
    }
    void fetchRemoteConfig()
    {
        QFETCH(FakeHttpReply, served);
        QFETCH(QString, expected);
        QFETCH(QStringList, stored);
        // The same compile-time path that QuorlinBackend::firestorePath builds.
        const QByteArray path = "/v1/projects/" QUORLIN_FIRESTORE_PROJECT "/databases/(default)/documents/Data/"
                                QUORLIN_FIRESTORE_DOCUMENT;
        service.setReply("GET", path, served);
        // Known old values before each row make it visible which ones the reply overwrites.
        SettingsStore::setBaseURL("old-host");
        SettingsStore::setBearerToken("old-token");
        SettingsStore::setWebsiteURL("old-web");
        SettingsStore::setWhatsAppURL("old-wa");
        SettingsStore::setTelegramURL("old-tg");

        // The :: selects the free function, not this class's slot of the same name.
        const QString result = ::fetchRemoteConfig();
        if (expected.isEmpty())
            QVERIFY2(!result.isEmpty() && result != "Success" && result != "Empty Firestore", qPrintable(result));
        else
            QCOMPARE(result, expected);
        QCOMPARE(storedLinks(), stored);

        // At least one request, because the toolkit may resend (see verifySent).
        QVERIFY(service.requestCount() >= 1);
        const FakeHttpRequest sent = service.lastRequest();
        QCOMPARE(sent.method, QByteArray("GET"));
        QCOMPARE(sent.path, path);
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        // The bootstrap goes out with the form content type but without a bearer token.
        QVERIFY(!sent.hasHeader("Authorization"));
    }

    void login_data()
    {
        QTest::addColumn<FakeHttpReply>("served");
        QTest::addColumn<ApiResult>("expected");
        QTest::addColumn<Account>("stored");

        const QJsonObject data{{"duration", "30 days"}, {"expiration_date", 1767225600}, {"max_device", 3},
                               {"status", "active"},    {"is_trial", true}};
        // Login stores the credentials passed to it together with the data fields; CreationDate
        // and ActiveDeviceCount keep their old values, 11 and 44.
        const Account loggedIn = merged(kPrevious, {{"IsLoggedIn", true}, {"Username", kNewUser},
                                                    {"Password", kNewPassword}, {"Duration", "30 days"},
                                                    {"ExpiryDate", 1767225600}, {"MaxDeviceCount", 3},
                                                    {"UserStatus", "active"}, {"IsTrial", true}});
        const ApiResult welcome{"success", "Welcome"};

        QTest::newRow("success") << FakeHttpReply::json(reply("success", "Welcome", data)) << welcome << loggedIn;
        // Text for expiration_date stores 0, and 1.5 for max_device stores 0 rather than 1. A
        // missing is_trial stores false.
        QTest::newRow("no is_trial, text expiry, fractional limit")
            << FakeHttpReply::json(reply("success", "Welcome",
                                         {{"duration", "7 days"}, {"expiration_date", "2026-01-01"},
                                          {"max_device", 1.5}, {"status", "trial"}}))
            << welcome
            << merged(loggedIn, {{"Duration", "7 days"}, {"ExpiryDate", 0}, {"MaxDeviceCount", 0},
                                 {"UserStatus", "trial"}, {"IsTrial", false}});
        // Without data, every data-derived key is reset (empty text, 0, false) while IsLoggedIn
        // and the credentials are still written.
        QTest::newRow("no data")
            << FakeHttpReply::json(reply("success", "Welcome")) << welcome
            << merged(loggedIn, {{"Duration", ""}, {"ExpiryDate", 0}, {"MaxDeviceCount", 0}, {"UserStatus", ""},
                                 {"IsTrial", false}});
        // Only the exact lowercase "success" counts: "Success" is passed back as given, and
        // nothing is stored.
        QTest::newRow("capital Success") << FakeHttpReply::json(reply("Success", "Welcome", data))
                                         << ApiResult{"Success", "Welcome"} << kPrevious;
        QTest::newRow("refused") << FakeHttpReply::json(reply("failed", "Wrong password"))
                                 << ApiResult{"failed", "Wrong password"} << kPrevious;
        // An HTTP error with a JSON body turns the status into "error" but keeps the body's
        // message, and nothing is stored even though the body says success.
        QTest::newRow("error status, message")
            << FakeHttpReply::json(reply("success", "Token expired", data), 401)
            << ApiResult{"error", "Token expired"} << kPrevious;
        // An error status with a non-JSON body gives the fixed text; a dropped connection below
        // gives the same.
        QTest::newRow("error status, html") << FakeHttpReply::raw("<h1>oops</h1>", 500, "text/html")
                                            << ApiResult{"error", "Invalid Login Response"} << kPrevious;
        QTest::newRow("dropped") << FakeHttpReply::dropped() << ApiResult{"error", "Invalid Login Response"}
                                 << kPrevious;
        // A 200 reply whose JSON is an array gives a different fixed text than a broken transfer.
        QTest::newRow("not an object") << FakeHttpReply::raw(R"(["success"])")
                                       << ApiResult{"error", "Empty Login Response"} << kPrevious;
    }
    void login()
    {
        QFETCH(FakeHttpReply, served);
        QFETCH(ApiResult, expected);
        QFETCH(Account, stored);
        service.setReply("POST", "/accounts/login", served);

        QCOMPARE(::login(kNewUser, kNewPassword), expected);
        QCOMPARE(storedAccount(), stored);
        verifySent("POST", "/accounts/login", {{"username", kNewUser}, {"password", kNewPassword}});
        // Space is encoded as %20, not +, and &, = and + are escaped so they cannot split the
        // form. Non-ASCII characters go out as percent-encoded UTF-8, with username before
        // password.
        QCOMPARE(service.lastRequest().body,
                 QByteArray("username=new%20user&password=p%26w%3Dx%2By%20z%C3%BC%E2%82%AC"));
    }

    void accountInfo_data()
    {
        QTest::addColumn<FakeHttpReply>("served");
        QTest::addColumn<ApiResult>("expected");
        QTest::addColumn<Account>("stored");

        // "duration" is included to show that the account call does not store it: Duration stays
        // "old".
        const QJsonObject data{{"username", "acct-user"},        {"password", "acct-pw"},
                               {"status", "active"},             {"creation_date", 1700000000},
                               {"expiration_date", 1800000000},  {"max_device", 5},
                               {"active_connection", 2},         {"duration", "not stored"}};
        const Account refreshed = merged(kPrevious, {{"Username", "acct-user"}, {"Password", "acct-pw"},
                                                     {"UserStatus", "active"}, {"CreationDate", 1700000000},
                                                     {"ExpiryDate", 1800000000}, {"MaxDeviceCount", 5},
                                                     {"ActiveDeviceCount", 2}});
        QJsonObject noName = data;
        noName.remove("username");

        QTest::newRow("success") << FakeHttpReply::json(reply("success", "ok", data)) << ApiResult{"success", "ok"}
                                 << refreshed;
        // The credentials every later call sends stay unless the reply carries new text for them;
        // the other members are stored as read.
        const Account emptied = merged(kPrevious, {{"UserStatus", ""}, {"CreationDate", 0}, {"ExpiryDate", 0},
                                                   {"MaxDeviceCount", 0}, {"ActiveDeviceCount", 0}});
        QJsonObject mistyped = data;
        mistyped.insert("username", 42);
        mistyped.insert("password", QJsonValue::Null);
        // Without a username the other members are stored, but Username keeps old-user.
        QTest::newRow("no username") << FakeHttpReply::json(reply("success", "ok", noName))
                                     << ApiResult{"success", "ok"} << merged(refreshed, {{"Username", "old-user"}});
        // An empty data object keeps the credentials and resets every other member to empty text
        // or 0.
        QTest::newRow("empty data") << FakeHttpReply::json({{"status", "success"}, {"message", "ok"}, {"data", QJsonObject{}}})
                                    << ApiResult{"success", "ok"} << emptied;
        QTest::newRow("no data") << FakeHttpReply::json(reply("success", "ok")) << ApiResult{"success", "ok"}
                                 << emptied;
        // A data value that is not an object is handled like missing data.
        QTest::newRow("data not an object")
            << FakeHttpReply::json({{"status", "success"}, {"message", "ok"}, {"data", "acct-user"}})
            << ApiResult{"success", "ok"} << emptied;
        // A number for username and null for password both count as missing, so both old
        // credentials stay.
        QTest::newRow("credentials of another type")
            << FakeHttpReply::json(reply("success", "ok", mistyped)) << ApiResult{"success", "ok"}
            << merged(refreshed, {{"Username", "old-user"}, {"Password", kOldPassword}});
        // Empty strings are text, so they do replace the stored credentials.
        QTest::newRow("empty credentials are stored")
            << FakeHttpReply::json(reply("success", "ok", {{"username", ""}, {"password", ""}}))
            << ApiResult{"success", "ok"} << merged(emptied, {{"Username", ""}, {"Password", ""}});
        // A refusal stores nothing, even though the reply carries data.
        QTest::newRow("refused") << FakeHttpReply::json(reply("failure", "Unknown user", data))
                                 << ApiResult{"failure", "Unknown user"} << kPrevious;
        // As with login, the HTTP error status becomes "error" and the body's message is returned.
        QTest::newRow("error status, message") << FakeHttpReply::json(reply("success", "Forbidden here", data), 403)
                                               << ApiResult{"error", "Forbidden here"} << kPrevious;
        QTest::newRow("error status, html") << FakeHttpReply::raw("bad gateway", 502, "text/plain")
                                            << ApiResult{"error", "Invalid Account Info Response"} << kPrevious;
        QTest::newRow("not an object") << FakeHttpReply::raw("[]")
                                       << ApiResult{"error", "Empty AccountInfo Response"} << kPrevious;
    }
    void accountInfo()
    {
        QFETCH(FakeHttpReply, served);
        QFETCH(ApiResult, expected);
        QFETCH(Account, stored);
        service.setReply("POST", "/accounts/info", served);

        QCOMPARE(getAccountInfo(), expected);
        QCOMPARE(storedAccount(), stored);
        // The request carries the credentials stored before the call, not the ones the reply
        // brings.
        verifySent("POST", "/accounts/info", {{"username", "old-user"}, {"password", kOldPassword}});
    }

    void serverList_data()
    {
        QTest::addColumn<FakeHttpReply>("served");
        QTest::addColumn<ApiResult>("expected"); // element 1 "" = the toolkit's error text
        QTest::addColumn<QString>("bundle");

        const QString cached = QStringLiteral("[\"cached\"]");
        // On success the second element is "success" itself, not the server's message "ok".
        QTest::newRow("success")
            << FakeHttpReply::json({{"result", "success"}, {"message", "ok"}, {"data", QJsonObject{{"Servers", kServers}}}})
            << ApiResult{"success", "success"} << serversJson(kServers);
        // Only a real list replaces the cache.
        QTest::newRow("no Servers") << FakeHttpReply::json({{"result", "success"}, {"data", QJsonObject{}}})
                                    << ApiResult{"success", "success"} << cached;
        // Missing data leaves the cached bundle as it was.
        QTest::newRow("no data") << FakeHttpReply::json({{"result", "success"}, {"message", "ok"}})
                                 << ApiResult{"success", "success"} << cached;
        // An object under Servers is not a list, so the cache stays.
        QTest::newRow("Servers not an array")
            << FakeHttpReply::json({{"result", "success"}, {"data", QJsonObject{{"Servers", kServers[0]}}}})
            << ApiResult{"success", "success"} << cached;
        // An empty array is a real list and replaces the cache with its serialised form.
        QTest::newRow("empty Servers")
            << FakeHttpReply::json({{"result", "success"}, {"data", QJsonObject{{"Servers", QJsonArray()}}}})
            << ApiResult{"success", "success"} << serversJson({});
        QTest::newRow("refused") << FakeHttpReply::json({{"result", "failure"}, {"message", "Expired"}})
                                 << ApiResult{"failure", "Expired"} << cached;
        // As with login, only lowercase "success" counts: "Success" and the message come back as
        // given, and the cache stays.
        QTest::newRow("capital Success")
            << FakeHttpReply::json({{"result", "Success"}, {"message", "m"}, {"data", QJsonObject{{"Servers", kServers}}}})
            << ApiResult{"Success", "m"} << cached;
        // The word under "status" instead of "result" is not read, so the first element is empty
        // while the message is still returned.
        QTest::newRow("word under status") << FakeHttpReply::json({{"status", "success"}, {"message", "m"}})
                                           << ApiResult{"", "m"} << cached;
        QTest::newRow("not an object") << FakeHttpReply::raw("null") << ApiResult{"error", "Empty Server Response"}
                                       << cached;
        // Unlike login, an HTTP error here returns the toolkit's text, which contains "server
        // replied", rather than the body's message.
        QTest::newRow("error status") << FakeHttpReply::json({{"result", "success"}, {"message", "m"}}, 500)
                                      << ApiResult{"error", ""} << cached;
    }
    void serverList()
    {
        QFETCH(FakeHttpReply, served);
        QFETCH(ApiResult, expected);
        QFETCH(QString, bundle);
        service.setReply("GET", "/servers/list", served);

        const ApiResult result = getServerList();
        // Every outcome, failures included, gives exactly two elements.
        QCOMPARE(result.size(), 2);
        QCOMPARE(result[0], expected[0]);
        if (expected[1].isEmpty())
            QVERIFY(result[1].contains("server replied"));
        else
            QCOMPARE(result[1], expected[1]);
        QCOMPARE(SettingsStore::getIPBundle(), bundle);
        // Even a GET carries the form content type and the bearer token, with no form items.
        verifySent("GET", "/servers/list", {});
    }

    void checkServer_data()
    {
        QTest::addColumn<FakeHttpReply>("served");
        QTest::addColumn<ApiResult>("expected");

        QTest::newRow("allowed") << FakeHttpReply::json(reply("success", "ok")) << ApiResult{"success", "ok"};
        // A refusal passes the server's status word and message through unchanged.
        QTest::newRow("refused") << FakeHttpReply::json(reply("denied", "Server full"))
                                 << ApiResult{"denied", "Server full"};
        QTest::newRow("error status, message") << FakeHttpReply::json(reply("success", "Upgrade needed"), 403)
                                               << ApiResult{"error", "Upgrade needed"};
        QTest::newRow("error status, html") << FakeHttpReply::raw("<p>", 500, "text/html")
                                            << ApiResult{"error", "Invalid Server Check Response"};
        QTest::newRow("not an object") << FakeHttpReply::raw("\"success\"")
                                       << ApiResult{"error", "Empty Server Check Response"};
    }
    void checkServer()
    {
        QFETCH(FakeHttpReply, served);
        QFETCH(ApiResult, expected);
        service.setReply("POST", "/servers/connection", served);

        // The server id is passed, and sent, as text.
        QCOMPARE(::checkServer("17"), expected);
        verifySent("POST", "/servers/connection",
                   {{"username", "old-user"}, {"password", kOldPassword}, {"server_id", "17"}});
        // A server check writes neither the account nor the cached bundle.
        QCOMPARE(storedAccount(), kPrevious);
        QCOMPARE(SettingsStore::getIPBundle(), QStringLiteral("[\"cached\"]"));
    }

    void findServerById_data()
    {
        QTest::addColumn<QString>("bundle");
        QTest::addColumn<int>("id");
        QTest::addColumn<QJsonObject>("expected");

        const QString all = serversJson(kServers);
        QTest::newRow("match") << all << 9 << kServers[2].toObject();
        // An id not in the list returns the first entry, not an empty object.
        QTest::newRow("absent gives first") << all << 77 << kServers[0].toObject();
        // Id 0 matches the entry that has no id at all.
        QTest::newRow("zero matches missing id") << all << 0 << kServers[1].toObject();
        // An empty, non-array or unreadable bundle gives an empty object.
        QTest::newRow("empty array") << "[]" << 4 << QJsonObject();
        QTest::newRow("empty text") << "" << 0 << QJsonObject();
        QTest::newRow("object, not array") << R"({"id":4})" << 4 << QJsonObject();
        QTest::newRow("not json") << "garbage" << 4 << QJsonObject();
    }
    void findServerById()
    {
        QFETCH(QString, bundle);
        QFETCH(int, id);
        QFETCH(QJsonObject, expected);
        SettingsStore::setIPBundle(bundle);
        QCOMPARE(::findServerById(id), expected);
        // The lookup reads only the cached bundle and sends no request.
        QCOMPARE(service.requestCount(), 0);
    }

    void silentServerTimesOut_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<QStringList>("expected");
        // A timeout gives the toolkit's "Operation canceled" for the bootstrap and for the server
        // list. The other three calls give their fixed invalid-response texts instead.
        QTest::newRow("bootstrap") << "fetchRemoteConfig" << QStringList{"Operation canceled"};
        QTest::newRow("login") << "login" << QStringList{"error", "Invalid Login Response"};
        QTest::newRow("account") << "getAccountInfo" << QStringList{"error", "Invalid Account Info Response"};
        QTest::newRow("list") << "getServerList" << QStringList{"error", "Operation canceled"};
        QTest::newRow("check") << "checkServer" << QStringList{"error", "Invalid Server Check Response"};
    }
    void silentServerTimesOut()
    {
        QFETCH(QString, call);
        QFETCH(QStringList, expected);
        // A service of its own, so the silent requests end with this test.
        FakeHttpService silent;
        QVERIFY(silent.start());
        // This service never answers, so only the transfer timeout can end the call.
        silent.setFallback([](const FakeHttpRequest &) { return FakeHttpReply::silent(); });
        qputenv("MARVESSA_FIRESTORE_URL", silent.baseUrl().toUtf8());
        SettingsStore::setBaseURL(silent.baseUrl());
        // Short enough that all five rows finish quickly.
        setTransferTimeoutForTesting(300);

        const QMap<QString, std::function<QStringList()>> calls{
            {"fetchRemoteConfig", [] { return QStringList{::fetchRemoteConfig()}; }},
            {"login", [] { return ::login("u", "p").toList(); }},
            {"getAccountInfo", [] { return getAccountInfo().toList(); }},
            {"getServerList", [] { return getServerList().toList(); }},
            {"checkServer", [] { return ::checkServer("1").toList(); }},
        };
        const QStringList result = calls.value(call)();
        // Restored before any comparison, so a failing QCOMPARE, which returns at once, still
        // leaves the shared variable pointing at the main service.
        qputenv("MARVESSA_FIRESTORE_URL", service.baseUrl().toUtf8());
        // The timed-out request is sent once and not repeated.
        QCOMPARE(silent.requestCount(), 1);
        QCOMPARE(result, expected);
        // A timeout leaves the seeded account untouched.
        QCOMPARE(storedAccount(), kPrevious);
    }

    // No password or token reaches the debug log over a whole session, failures included.
    void logCarriesNoSecrets()
    {
        const QString docToken = QStringLiteral("doc-token-Zr9");
        const QString accountPassword = QStringLiteral("acct-Pw-77");
        // The document's Host is this service, so every later call comes back here, and its token
        // replaces the one from init(); the check on the Authorization header below relies on
        // that.
        service.setReply("GET",
                         "/v1/projects/" QUORLIN_FIRESTORE_PROJECT "/databases/(default)/documents/Data/"
                         QUORLIN_FIRESTORE_DOCUMENT,
                         FakeHttpReply::raw(FakeHttpService::firestoreDocument(
                             {{"Host", service.baseUrl()}, {"Token", docToken}})));
        service.setReply("POST", "/accounts/login",
                         FakeHttpReply::json(reply("success", "Welcome", {{"status", "active"}})));
        // The account reply brings a new password, which is then stored and sent with the later
        // calls.
        service.setReply("POST", "/accounts/info",
                         FakeHttpReply::json(reply("success", "ok", {{"username", kNewUser},
                                                                     {"password", accountPassword}})));
        service.setReply("GET", "/servers/list",
                         FakeHttpReply::json({{"result", "success"}, {"data", QJsonObject{{"Servers", kServers}}}}));
        service.setReply("POST", "/servers/connection", FakeHttpReply::json(reply("success", "ok")));

        g_log.clear();
        // The handler is restored before any QVERIFY, so an early return cannot leave the capture
        // installed.
        g_previousHandler = qInstallMessageHandler(captureMessage);
        const bool bootstrapped = ::fetchRemoteConfig() == "Success";
        const ApiResult loggedIn = ::login(kNewUser, kNewPassword);
        const ApiResult refreshed = getAccountInfo();
        const ApiResult listed = getServerList();
        const ApiResult checked = ::checkServer("4");
        // The same calls failing log their error texts.
        service.setReply("POST", "/accounts/login", FakeHttpReply::json(reply("failed", "no"), 401));
        service.setReply("POST", "/servers/connection", FakeHttpReply::dropped());
        const ApiResult refusedLogin = ::login(kNewUser, kNewPassword);
        const ApiResult failedCheck = ::checkServer("4");
        qInstallMessageHandler(g_previousHandler);

        QVERIFY(bootstrapped);
        QCOMPARE(loggedIn[0], QStringLiteral("success"));
        QCOMPARE(refreshed[0], QStringLiteral("success"));
        QCOMPARE(listed[0], QStringLiteral("success"));
        QCOMPARE(checked[0], QStringLiteral("success"));
        QCOMPARE(refusedLogin[0], QStringLiteral("error"));
        QCOMPARE(failedCheck[0], QStringLiteral("error"));
        QCOMPARE(service.lastRequest().header("Authorization"), "Bearer " + docToken.toUtf8());

        const QString log = g_log.join('\n');
        // Without this check, a capture that logged nothing would pass the secret search
        // trivially.
        QVERIFY2(log.contains("QNetworkReply"), "reply objects are logged, so the capture works");
        // The 401 login must leave the toolkit's error text in the log.
        QVERIFY2(log.contains("Host requires authentication"), "error texts are logged");
        // The percent-encoded password is searched for too, since that is the form in which it
        // travels in the body.
        const QStringList secrets{kNewPassword, QString::fromUtf8(QUrl::toPercentEncoding(kNewPassword)),
                                  accountPassword, kToken, docToken};
        for (const QString &secret : secrets)
            QVERIFY2(!log.contains(secret), qPrintable("log holds " + secret));
    }

private:
    // The last request carried the backend's headers, method, path and form items.
    void verifySent(const QByteArray &method, const QByteArray &path, const Form &form)
    {
        // The toolkit itself sends a request once more when the connection closes
        // before any reply byte; apart from that each call sends exactly one.
        const QVector<FakeHttpRequest> all = service.requests();
        QVERIFY(!all.isEmpty());
        const FakeHttpRequest sent = all.constLast();
        // Any resend must match the last request exactly; a second, different request fails here.
        for (const FakeHttpRequest &r : all) {
            QCOMPARE(r.target, sent.target);
            QCOMPARE(r.body, sent.body);
        }
        QCOMPARE(sent.method, method);
        QCOMPARE(sent.path, path);
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        // Checks the token seeded in init(), not one taken from a reply.
        QCOMPARE(sent.header("Authorization"), "Bearer " + kToken.toUtf8());
        // Decoded name and value pairs, in the order sent.
        QCOMPARE(sent.formItems(), form);
    }

    FakeHttpService service;
    // Held by pointer so that each test can build a fresh sandbox and destroy it.
    std::unique_ptr<SettingsSandbox> sandbox;
};

// Runs without a widget application, since no window is involved.
QTEST_GUILESS_MAIN(TestBackendClient)
#include "tst_backendclient.moc"
