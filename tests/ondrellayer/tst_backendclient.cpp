/*
 * Tests the backend client calls fetchRemoteConfig, login, getDevices and requestPasswordReset
 * against a FakeOndrelLayerService served by a local FakeHttpService. initTestCase starts the
 * server once, points MARVESSA_FIRESTORE_URL at it and writes fake DMI files. init gives each test
 * a fresh settings sandbox and a backend with one account. cleanup removes both and restores the
 * 404 fallback. Most tests fetch the bootstrap first so the stored URLs reach the fake service,
 * then script a reply and check the returned pair, the requests sent and the stored settings;
 * storedSettings snapshots prove that a failure writes nothing.
 */
#include "backendclient.h"
#include "countrydata.h"
#include "fakehttpservice.h"
#include "fakeondrellayerservice.h"
#include "logcapture.h"
#include "scramble.h"
#include "settingssandbox.h"
#include "settingsstore.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using FormList = QList<QPair<QString, QString>>;

namespace {

const QString kEmail = QStringLiteral("jane.doe@example.com");
// The password holds &, +, =, a blank, a %41 sequence and a non-ASCII letter, so each must survive
// form encoding. Logs and the settings file are also searched for its "p&ss" prefix.
const QString kPassword = QStringLiteral("p&ss+w=rd %41 \u00e9");
// These sentinels are stored before login, so a row can tell a replaced gateway bundle from a kept
// one.
const QString kOldCompany = QStringLiteral("[\"old company\"]");
const QString kOldShared = QStringLiteral("[\"old shared\"]");

// Everything the program has stored, raw, to tell "nothing changed".
QVariantMap storedSettings()
{
    // Every key under these two names goes into one map. Comparing two such maps with QCOMPARE
    // catches any added, removed or changed value.
    QSettings settings(QStringLiteral("OndrelLayer"), QStringLiteral("Marvessa Limited"));
    QVariantMap values;
    const QStringList keys = settings.allKeys();
    for (const QString &key : keys)
        values.insert(key, settings.value(key));
    return values;
}

QString jsonText(const QJsonArray &array)
{
    // The expected bundles use this indented toJson form, so the client must store gateway arrays
    // in the same text for the comparisons to match.
    return QString::fromUtf8(QJsonDocument(array).toJson());
}

QJsonArray sampleGateways(int firstId)
{
    // The two gateways have consecutive ids: firstId 1 gives 1 and 2, and 50 gives 50 and 51, so
    // the company and shared lists differ.
    return {FakeOndrelLayerService::gateway(firstId, "Office", "10.0.0.1:1194", "remote remoteIP remotePort"),
            FakeOndrelLayerService::gateway(firstId + 1, "Lab", "10.0.0.2:443", "remote remoteIP remotePort")};
}

} // namespace

class TestBackendClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fetchesBootstrap_data();
    void fetchesBootstrap();
    void logsIn_data();
    void logsIn();
    void sendsLoginFormAndRegistersDevice();
    void fetchesDevices_data();
    void fetchesDevices();
    void requestsPasswordReset_data();
    void requestsPasswordReset();
    void reportsRequestFailures_data();
    void reportsRequestFailures();

private:
    // The server lives for the whole test case; the sandbox and backend are rebuilt per test.
    FakeHttpService m_http;
    std::unique_ptr<SettingsSandbox> m_sandbox;
    std::unique_ptr<FakeOndrelLayerService> m_backend;
    // This holds the fake sys_vendor and product_name files read for the login form's brand and
    // model.
    QTemporaryDir m_dmi;
};

void TestBackendClient::initTestCase()
{
    QVERIFY(m_http.start());
    // This must be set before any client call, since fetchRemoteConfig requests the bootstrap from
    // this base URL.
    qputenv("MARVESSA_FIRESTORE_URL", m_http.baseUrl().toUtf8());
    initCountryResources();

    QVERIFY(m_dmi.isValid());
    const QList<QPair<QString, QByteArray>> files = {{"sys_vendor", "Dell Inc.\n"},
                                                     {"product_name", "Latitude 7490\n"}};
    for (const auto &file : files) {
        QFile out(m_dmi.filePath(file.first));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file.second);
    }
    // With this folder, the device-info reader gives brand "Dell" and model "Latitude 7490", as
    // sendsLoginFormAndRegistersDevice expects.
    setDeviceInfoFolder(m_dmi.path());
}

void TestBackendClient::init()
{
    m_sandbox = std::make_unique<SettingsSandbox>();
    QVERIFY(m_sandbox->isValid());
    // The backend registers its routes on the shared server. Clearing afterwards makes requestsTo
    // count only this test's requests.
    m_backend = std::make_unique<FakeOndrelLayerService>(m_http);
    m_backend->addAccount({kEmail, kPassword, "Acme Ltd", sampleGateways(1), sampleGateways(50)});
    m_http.clearRequests();
}

void TestBackendClient::cleanup()
{
    m_backend.reset();
    m_sandbox.reset();
    // reportsRequestFailures installs a fallback that fails every request; resetting it keeps
    // later tests from inheriting dropped or 500 replies.
    m_http.setFallback([](const FakeHttpRequest &) { return FakeHttpReply::raw(QByteArray(), 404); });
}

void TestBackendClient::fetchesBootstrap_data()
{
    QTest::addColumn<QByteArray>("document"); // empty: the fake service's own
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("stores");

    // Only a JSON object body counts as a bootstrap. An object without fields still succeeds; an
    // array or HTML body reports "Empty Firestore" and stores nothing.
    QTest::newRow("served document") << QByteArray() << "Success" << true;
    QTest::newRow("no fields") << QByteArray(R"({"name": "x"})") << "Success" << true;
    // When a document is given, fields stays empty. The login and device URLs must then keep their
    // old values, while every other setting, including the "old" forget URL and email, must become
    // empty.
    QTest::newRow("fields without stringValue")
        << QByteArray(R"({"fields": {"LoginURL": {"integerValue": "3"}, "Email": "plain"}})") << "Success"
        << true;
    QTest::newRow("array body") << QByteArray("[1, 2]") << "Empty Firestore" << false;
    QTest::newRow("HTML body") << QByteArray("<html>Service Unavailable</html>") << "Empty Firestore" << false;
}

void TestBackendClient::fetchesBootstrap()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, expected);
    QFETCH(bool, stores);

    // Values from an earlier run, which a stored document replaces field by field.
    SettingsStore::setForgetURL("old");
    SettingsStore::setEmail("old");
    SettingsStore::setLoginURL("old-login");
    SettingsStore::setDeviceURL("old-device");
    // These are read back through the store, so the later comparisons use whatever form the store
    // returns.
    const QString oldLogin = SettingsStore::getLoginURL();
    const QString oldDevice = SettingsStore::getDeviceURL();
    const QVariantMap before = storedSettings();

    QMap<QString, QString> fields;
    if (document.isEmpty())
        fields = m_backend->bootstrapFields();
    else
        m_http.setReply("GET", FakeOndrelLayerService::bootstrapPath(), FakeHttpReply::raw(document));

    QCOMPARE(fetchRemoteConfig(), expected);

    const auto sent = m_http.requestsTo("GET", FakeOndrelLayerService::bootstrapPath());
    QCOMPARE(sent.size(), 1);
    // The bootstrap is a GET, yet it still carries the form content type and no Authorization
    // header.
    QCOMPARE(sent.first().header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QVERIFY(!sent.first().hasHeader("Authorization"));

    if (!stores) {
        QCOMPARE(storedSettings(), before);
        return;
    }
    const QString urlKey = FakeOndrelLayerService::urlKey();
    // Without the backend's addresses no call works: a document that lacks them keeps the stored ones.
    QCOMPARE(SettingsStore::getLoginURL(),
             fields.contains("LoginURL") ? unscramble(fields.value("LoginURL"), urlKey) : oldLogin);
    QCOMPARE(SettingsStore::getDeviceURL(),
             fields.contains("DeviceURL") ? unscramble(fields.value("DeviceURL"), urlKey) : oldDevice);
    if (document.isEmpty()) {
        QCOMPARE(SettingsStore::getLoginURL(), m_backend->loginUrl());
        QCOMPARE(SettingsStore::getDeviceURL(), m_backend->devicesUrl());
    }
    QCOMPARE(SettingsStore::getForgetURL(), fields.value("ForgetURL"));
    QCOMPARE(SettingsStore::getResetURL(), fields.value("ResetURL"));
    QCOMPARE(SettingsStore::getChangePassURL(), fields.value("ChangePassURL"));
    QCOMPARE(SettingsStore::getFaqURL(), fields.value("FaqURL"));
    QCOMPARE(SettingsStore::getPolicyURL(), fields.value("PolicyURL"));
    QCOMPARE(SettingsStore::getEmail(), fields.value("Email"));
    QCOMPARE(SettingsStore::getWhatsAppNumbers(), fields.value("WhatsApp"));
    QCOMPARE(SettingsStore::getWebsiteURL(), fields.value("WebsiteURL"));
}

void TestBackendClient::logsIn_data()
{
    QTest::addColumn<FakeHttpReply>("reply");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("stores");
    QTest::addColumn<QString>("companyBundle"); // when it stores
    QTest::addColumn<QString>("sharedBundle");

    // user_type 4, the status and the accented company name are checked after each storing row.
    const QJsonObject success{{"response_code", 1},
                              {"message", "Welcome"},
                              {"user_type", 4},
                              {"user_status", "active"},
                              {"company_name", "Acme \u00c9tudes"},
                              {"company_gateway", sampleGateways(1)},
                              {"shared_gateway", sampleGateways(50)}};

    const QString company = jsonText(sampleGateways(1));
    const QString shared = jsonText(sampleGateways(50));
    // Expected results are the response code as text, followed by the message.
    QTest::newRow("success") << FakeOndrelLayerService::scrambledReply(success) << QStringList{"1", "Welcome"}
                             << true << company << shared;
    // A service scrambling UTF-8 text is read as UTF-8 (the row above is Latin-1).
    QJsonObject utf8 = success;
    utf8.insert("message", QStringLiteral("Gr\u00fc\u00df dich, \u6771\u4eac"));
    QTest::newRow("UTF-8 reply") << FakeOndrelLayerService::scrambledUtf8Reply(utf8)
                                 << QStringList{"1", QStringLiteral("Gr\u00fc\u00df dich, \u6771\u4eac")} << true
                                 << company << shared;
    QTest::newRow("UTF-8 refusal")
        << FakeOndrelLayerService::scrambledUtf8Reply(
               {{"response_code", 2}, {"message", QStringLiteral("Kennwort f\u00fcr M\u00fcller AG falsch")}})
        << QStringList{"2", QStringLiteral("Kennwort f\u00fcr M\u00fcller AG falsch")} << false << QString()
        << QString();
    // The cached gateway lists are replaced only by arrays.
    QJsonObject noLists = success;
    noLists.remove("company_gateway");
    noLists.insert("shared_gateway", "none");
    // company_gateway is absent and shared_gateway is a string, so both old bundles must stay.
    QTest::newRow("lists missing or not arrays") << FakeOndrelLayerService::scrambledReply(noLists)
                                                 << QStringList{"1", "Welcome"} << true << kOldCompany << kOldShared;
    // An empty array still replaces the company bundle, while an object in place of the shared
    // list leaves the old one.
    QJsonObject emptyLists = success;
    emptyLists.insert("company_gateway", QJsonArray());
    emptyLists.insert("shared_gateway", QJsonObject{{"ip_id", 3}});
    QTest::newRow("empty company list") << FakeOndrelLayerService::scrambledReply(emptyLists)
                                        << QStringList{"1", "Welcome"} << true << jsonText({}) << kOldShared;
    QTest::newRow("response code 2")
        << FakeOndrelLayerService::scrambledReply({{"response_code", 2}, {"message", "Wrong password"}})
        << QStringList{"2", "Wrong password"} << false << QString() << QString();
    // The code must be a JSON number: a missing code and the text "1" both read as 0, and only
    // code 1 stores anything.
    QTest::newRow("missing code reads 0")
        << FakeOndrelLayerService::scrambledReply({{"message", "No code"}}) << QStringList{"0", "No code"}
        << false << QString() << QString();
    QTest::newRow("code as text reads 0")
        << FakeOndrelLayerService::scrambledReply({{"response_code", "1"}, {"message", "Text code"}})
        << QStringList{"0", "Text code"} << false << QString() << QString();
    // The login reply must be scrambled with the expected key; plain JSON, HTML and a foreign key
    // all give code 2 with "Empty Login Response".
    QTest::newRow("plain JSON body")
        << FakeHttpReply::json(success) << QStringList{"2", "Empty Login Response"} << false << QString()
        << QString();
    QTest::newRow("HTML body") << FakeHttpReply::raw("<html><body>Bad Gateway</body></html>", 200, "text/html")
                               << QStringList{"2", "Empty Login Response"} << false << QString()
                               << QString();
    QTest::newRow("scrambled with another key")
        << FakeHttpReply::raw(scramble(QString::fromUtf8(QJsonDocument(success).toJson()), "another-reply-key!").toLatin1())
        << QStringList{"2", "Empty Login Response"} << false << QString() << QString();
}

void TestBackendClient::logsIn()
{
    QFETCH(FakeHttpReply, reply);
    QFETCH(QStringList, expected);
    QFETCH(bool, stores);
    QFETCH(QString, companyBundle);
    QFETCH(QString, sharedBundle);

    // The bootstrap runs first so the login URL reaches the fake service. The old bundles are set
    // afterwards so they are part of the before snapshot.
    QCOMPARE(fetchRemoteConfig(), QString("Success"));
    SettingsStore::setCompanyBundle(kOldCompany);
    SettingsStore::setSharedBundle(kOldShared);
    m_http.setReply("POST", FakeOndrelLayerService::loginPath, reply);
    const QVariantMap before = storedSettings();

    const ApiResult result = login(kEmail, kPassword);
    QCOMPARE(QStringList(result.toList()), expected);

    if (!stores) {
        QCOMPARE(storedSettings(), before);
        return;
    }
    QVERIFY(SettingsStore::getIsLoggedIn());
    QCOMPARE(SettingsStore::getUsername(), kEmail);
    QCOMPARE(SettingsStore::getPassword(), kPassword);
    QCOMPARE(SettingsStore::getUserType(), 4);
    QCOMPARE(SettingsStore::getUserStatus(), QString("active"));
    QCOMPARE(SettingsStore::getCompanyName(), QString("Acme \u00c9tudes"));
    QCOMPARE(SettingsStore::getCompanyBundle(), companyBundle);
    QCOMPARE(SettingsStore::getSharedBundle(), sharedBundle);

    // The password is kept protected, never in the clear.
    QFile file(m_sandbox->settingsFile("OndrelLayer"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray raw = file.readAll();
    QVERIFY(raw.contains(kEmail.toUtf8()));
    QVERIFY(!raw.contains("p&ss"));
}

void TestBackendClient::sendsLoginFormAndRegistersDevice()
{
    QCOMPARE(fetchRemoteConfig(), QString("Success"));

    ApiResult result;
    {
        // The capture covers both calls. No logged line may contain the password or QNetworkReply
        // text.
        LogCapture log;
        result = login(kEmail, kPassword);
        QCOMPARE(result.value(0), QString("1"));
        // getDevices succeeds right after login using only what login stored.
        QCOMPARE(getDevices().value(0), QString("1"));
        for (const QString &line : log.messages()) {
            QVERIFY2(!line.contains("p&ss"), qPrintable(line));
            QVERIFY2(!line.contains("QNetworkReply"), qPrintable(line));
        }
    }

    const auto sent = m_http.requestsTo("POST", FakeOndrelLayerService::loginPath);
    QCOMPARE(sent.size(), 1);
    const QString productType = QSysInfo::productType();
    // formItems is an ordered list, so the client must send these fields in this order. brand is
    // the first word of the DMI vendor "Dell Inc.".
    const FormList expected = {{"username", kEmail},
                               {"pass", kPassword},
                               {"udid", QString::fromUtf8(QSysInfo::machineUniqueId())},
                               {"vpnAppVersion", "1.0.0"},
                               {"brand", "Dell"},
                               {"osName", productType},
                               {"osVersion", QSysInfo::productVersion()},
                               {"device_type", "3"},
                               {"countryCode", "-1"}, // the test runs under UTC, which has no country
                               {"model", "Latitude 7490"},
                               {"osPlatform", productType}};
    QCOMPARE(sent.first().formItems(), expected);
    QCOMPARE(sent.first().header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QVERIFY(!sent.first().hasHeader("Authorization"));

    // The service registered this computer and lists it back.
    const QJsonArray devices = QJsonDocument::fromJson(SettingsStore::getDeviceData().toUtf8()).array();
    QCOMPARE(devices.size(), 1);
    QCOMPARE(devices.first().toObject().value("brand").toString(), QString("Dell"));
    QCOMPARE(devices.first().toObject().value("model").toString(), QString("Latitude 7490"));
}

void TestBackendClient::fetchesDevices_data()
{
    QTest::addColumn<FakeHttpReply>("reply");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("stored"); // DeviceData afterwards

    // This matches the DeviceData that fetchesDevices stores before each call, so rows expecting
    // it prove the cache was kept.
    const QString old = QStringLiteral("[\"cached\"]");
    const QJsonArray data{QJsonObject{{"brand", "Dell"},
                                      {"model", "Latitude 7490"},
                                      {"os_name", "windows"},
                                      {"os_version", "10"},
                                      {"udid", "abc"}}};
    QTest::newRow("success")
        << FakeHttpReply::json({{"response_code", 1}, {"message", "Devices"}, {"data", data}})
        << QStringList{"1", "Devices"} << jsonText(data);
    // Only a data array replaces the cache, and an empty array does too. A missing or non-array
    // data value, or a code other than 1, keeps it.
    QTest::newRow("no data keeps the cache")
        << FakeHttpReply::json({{"response_code", 1}, {"message", "Devices"}}) << QStringList{"1", "Devices"} << old;
    QTest::newRow("data not an array keeps the cache")
        << FakeHttpReply::json({{"response_code", 1}, {"message", "Devices"}, {"data", data.first()}})
        << QStringList{"1", "Devices"} << old;
    QTest::newRow("empty list")
        << FakeHttpReply::json({{"response_code", 1}, {"message", "None"}, {"data", QJsonArray()}})
        << QStringList{"1", "None"} << jsonText({});
    QTest::newRow("failure keeps the cache")
        << FakeHttpReply::json({{"response_code", 2}, {"message", "Denied"}, {"data", QJsonArray()}})
        << QStringList{"2", "Denied"} << old;
    // Unlike login, the devices reply must be plain JSON: an array body or a scrambled body gives
    // code 2 with "Empty Device Response".
    QTest::newRow("not an object") << FakeHttpReply::raw("[]") << QStringList{"2", "Empty Device Response"}
                                   << old;
    QTest::newRow("scrambled body") << FakeOndrelLayerService::scrambledReply({{"response_code", 1}})
                                    << QStringList{"2", "Empty Device Response"} << old;
}

void TestBackendClient::fetchesDevices()
{
    QFETCH(FakeHttpReply, reply);
    QFETCH(QStringList, expected);
    QFETCH(QString, stored);

    QCOMPARE(fetchRemoteConfig(), QString("Success"));
    // The credentials are stored directly, without a login; the call must send them with the
    // machine's udid.
    SettingsStore::setUsername(kEmail);
    SettingsStore::setPassword(kPassword);
    SettingsStore::setDeviceData("[\"cached\"]");
    m_http.setReply("POST", FakeOndrelLayerService::devicesPath, reply);

    QCOMPARE(QStringList(getDevices().toList()), expected);
    QCOMPARE(SettingsStore::getDeviceData(), stored);

    const auto sent = m_http.requestsTo("POST", FakeOndrelLayerService::devicesPath);
    QCOMPARE(sent.size(), 1);
    const FormList form = {
        {"username", kEmail}, {"pass", kPassword}, {"udid", QString::fromUtf8(QSysInfo::machineUniqueId())}};
    QCOMPARE(sent.first().formItems(), form);
}

void TestBackendClient::requestsPasswordReset_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QByteArray>("query"); // as it reaches the server

    QTest::newRow("ordinary address") << kEmail << QByteArray("email=jane.doe@example.com");
    QTest::newRow("ampersand") << "a&admin=1@x.com" << QByteArray("email=a%26admin%3D1@x.com");
    QTest::newRow("hash and question mark") << "x#y?z@x.com" << QByteArray("email=x%23y%3Fz@x.com");
    QTest::newRow("slash") << "../../admin@x.com" << QByteArray("email=..%2F..%2Fadmin@x.com");
    QTest::newRow("percent, plus and blank") << "50%+1 me@x.com" << QByteArray("email=50%25%2B1%20me@x.com");
    QTest::newRow("non-ASCII") << "j\u00fcrgen@x.de" << QByteArray("email=j%C3%BCrgen@x.de");
}

void TestBackendClient::requestsPasswordReset()
{
    QFETCH(QString, email);
    QFETCH(QByteArray, query);

    // The account lets the fake service recognise the address. Its reply quotes the address, so
    // the message comparison proves the server decoded exactly what was typed.
    m_backend->addAccount({email, "pw", "Acme", {}, {}});
    QCOMPARE(fetchRemoteConfig(), QString("Success"));

    const ApiResult result = requestPasswordReset(email);

    const auto sent = m_http.requestsTo("GET", FakeOndrelLayerService::forgetPath);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().query, query);
    QCOMPARE(sent.first().header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    // The service read back exactly the address typed.
    QCOMPARE(QStringList(result.toList()),
             QStringList({"1", QStringLiteral("A password reset link has been sent to %1.").arg(email)}));
}

void TestBackendClient::reportsRequestFailures_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("failure");

    // Four calls times three failures gives twelve pairs. fetchRemoteConfig with "no bootstrap" is
    // skipped, since that call is the bootstrap itself, which leaves eleven rows.
    for (const char *call : {"fetchRemoteConfig", "login", "getDevices", "requestPasswordReset"}) {
        for (const char *failure : {"dropped", "HTTP 500", "no bootstrap"}) {
            if (QByteArray(call) == "fetchRemoteConfig" && QByteArray(failure) == "no bootstrap")
                continue;
            QTest::addRow("%s, %s", call, failure) << call << failure;
        }
    }
}

void TestBackendClient::reportsRequestFailures()
{
    QFETCH(QString, call);
    QFETCH(QString, failure);

    // fetchRemoteConfig returns only text, so it is wrapped with code "2" to share the checks
    // below; for that call only the message checks say anything.
    const QMap<QString, std::function<ApiResult()>> calls = {
        {"fetchRemoteConfig", [] { return ApiResult{"2", fetchRemoteConfig()}; }},
        {"login", [] { return login(kEmail, kPassword); }},
        {"getDevices", [] { return getDevices(); }},
        {"requestPasswordReset", [] { return requestPasswordReset(kEmail); }},
    };

    // "no bootstrap" rows skip the fetch, so the call runs with the fresh sandbox's empty URLs and
    // must still fail with code 2.
    if (failure != "no bootstrap" && call != "fetchRemoteConfig")
        QCOMPARE(fetchRemoteConfig(), QString("Success"));
    SettingsStore::setUsername(kEmail);
    SettingsStore::setPassword(kPassword);
    SettingsStore::setDeviceData("[\"cached\"]");
    const QVariantMap before = storedSettings();

    // Every route now fails the same way.
    m_backend.reset();
    // A 500 reply carries a body that looks like success, so the client has to reject it by status
    // rather than by content.
    m_http.setFallback([failure](const FakeHttpRequest &) {
        return failure == "dropped" ? FakeHttpReply::dropped()
                                    : FakeHttpReply::raw(R"({"response_code": 1, "message": "ok"})", 500);
    });

    const ApiResult result = calls.value(call)();
    QCOMPARE(result.size(), 2);
    QCOMPARE(result.at(0), QString("2"));
    QVERIFY2(!result.at(1).isEmpty(), "the toolkit's error text");
    // The message must be the error text, not the bootstrap results or the body's "ok".
    QVERIFY(result.at(1) != "Success" && result.at(1) != "Empty Firestore" && result.at(1) != "ok");
    if (failure == "HTTP 500")
        QVERIFY2(result.at(1).contains("Internal Server Error"), qPrintable(result.at(1)));
    // A failed call must leave every setting untouched, the cached device data included.
    QCOMPARE(storedSettings(), before);
}

QTEST_GUILESS_MAIN(TestBackendClient)
#include "tst_backendclient.moc"
