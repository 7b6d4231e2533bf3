/*
 * Talks to the OndrelLayer backend over blocking HTTP calls and turns each reply into an ApiResult
 * pair. fetchRemoteConfig has to run first, because it stores the login, device and reset
 * addresses that login, getDevices and requestPasswordReset later read from SettingsStore. login
 * in turn stores the username and password that getDevices sends, so the device list depends on a
 * successful login. Every call sends its request through sendRequest and reports a network failure
 * as (failure code, error text) before it looks at the body.
 */
#include "backendclient.h"

#include "bytetext.h"
#include "countrydata.h"
#include "requestdiscipline.h"
#include "scramble.h"
#include "settingsstore.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

namespace {

// The first element of every ApiResult built here is one of these codes, and callers compare it as
// text.
const QString kSuccess = QStringLiteral("1");
const QString kFailure = QStringLiteral("2");
const QString kAppVersion = QStringLiteral("1.0.0");
const QString kDeviceType = QStringLiteral("3");

// This is Qt's identifier for the machine, sent as "udid", and it is empty when Qt cannot find
// one.
QString machineId()
{
    return QString::fromUtf8(QSysInfo::machineUniqueId());
}

// Every POST sent from here asks for its errors to be logged.
BackendReply post(const QString &url, const FormItems &form)
{
    BackendRequest request;
    request.method = HttpMethod::Post;
    request.url = QUrl(url);
    request.form = form;
    request.logError = true;
    return sendRequest(request);
}

// A missing or non-numeric "response_code" reads as 0 and gives "0". A missing "message" gives an
// empty text.
ApiResult replyResult(const QJsonObject &reply)
{
    return {QString::number(reply.value(QStringLiteral("response_code")).toInt()),
            reply.value(QStringLiteral("message")).toString()};
}

// unscramble() gives one character per byte. A service scrambling UTF-8 JSON is
// read as UTF-8; bytes that are not valid UTF-8 keep their Latin-1 reading.
QByteArray replyJsonBytes(const QString &unscrambled)
{
    const QByteArray bytes = unscrambled.toLatin1();
    // The UTF-8 bytes C3 A9 survive the round trip and are returned as they are, so the parser
    // reads é. A lone E9 fails the round trip, and toUtf8 re-encodes its Latin-1 reading, which is
    // also é.
    if (QString::fromUtf8(bytes).toUtf8() == bytes)
        return bytes;
    return unscrambled.toUtf8();
}

} // namespace

QString fetchRemoteConfig()
{
    // Each row names a field of the bootstrap document and the SettingsStore setter that keeps its
    // value.
    return fetchBootstrapDocument(QStringLiteral(ONDRELLAYER_FIRESTORE_PROJECT), QStringLiteral("Desktop"),
                                  QStringLiteral(ONDRELLAYER_FIRESTORE_DOCUMENT),
                                  {
                                      {"LoginURL", SettingsStore::setLoginURL, true},
                                      {"DeviceURL", SettingsStore::setDeviceURL, true},
                                      {"ForgetURL", SettingsStore::setForgetURL},
                                      {"ResetURL", SettingsStore::setResetURL},
                                      {"ChangePassURL", SettingsStore::setChangePassURL},
                                      {"FaqURL", SettingsStore::setFaqURL},
                                      {"PolicyURL", SettingsStore::setPolicyURL},
                                      {"Email", SettingsStore::setEmail},
                                      {"WhatsApp", SettingsStore::setWhatsAppNumbers},
                                      {"WebsiteURL", SettingsStore::setWebsiteURL},
                                  });
}

ApiResult login(const QString &email, const QString &password)
{
    const QString productType = QSysInfo::productType();
    // productType is sent twice, once as the OS name and once as the platform.
    const FormItems form = {
        {QStringLiteral("username"), email},
        {QStringLiteral("pass"), password},
        {QStringLiteral("udid"), machineId()},
        {QStringLiteral("vpnAppVersion"), kAppVersion},
        {QStringLiteral("brand"), readDeviceInfo().first},
        {QStringLiteral("osName"), productType},
        {QStringLiteral("osVersion"), QSysInfo::productVersion()},
        {QStringLiteral("device_type"), kDeviceType},
        {QStringLiteral("countryCode"), QString::number(localCallingCode())},
        {QStringLiteral("model"), readDeviceInfo().second},
        {QStringLiteral("osPlatform"), productType},
    };
    // The login address comes from the bootstrap document, so it stays empty until
    // fetchRemoteConfig has stored one.
    const BackendReply reply = post(SettingsStore::getLoginURL(), form);
    if (reply.networkError)
        return {kFailure, reply.errorText};

    // The body is Base64 text of the JSON scrambled with the reply key.
    const QString plain = unscramble(textUpToZero(reply.body), QStringLiteral(ONDRELLAYER_REPLY_KEY));
    const QJsonDocument document = QJsonDocument::fromJson(replyJsonBytes(plain));
    // A body that is unreadable or is not a JSON object is its own failure, and no stored setting
    // changes.
    if (!document.isObject())
        return {kFailure, QStringLiteral("Empty Login Response")};

    const QJsonObject object = document.object();
    const ApiResult result = replyResult(object);
    // The credentials and account fields are stored only for the success code. Any other code
    // leaves the settings as they were and is passed back unchanged.
    if (result.first() == kSuccess) {
        SettingsStore::setIsLoggedIn(true);
        SettingsStore::setUsername(email);
        SettingsStore::setPassword(password);
        SettingsStore::setUserType(object.value(QStringLiteral("user_type")).toInt());
        SettingsStore::setUserStatus(object.value(QStringLiteral("user_status")).toString());
        SettingsStore::setCompanyName(object.value(QStringLiteral("company_name")).toString());
        // The gateway lists are kept as JSON text, and findGatewayById parses them again when a
        // tunnel starts.
        storeJsonArray(object.value(QStringLiteral("company_gateway")), SettingsStore::setCompanyBundle);
        storeJsonArray(object.value(QStringLiteral("shared_gateway")), SettingsStore::setSharedBundle);
    }
    return result;
}

ApiResult getDevices()
{
    // Sends the credentials stored by the latest successful login.
    const FormItems form = {
        {QStringLiteral("username"), SettingsStore::getUsername()},
        {QStringLiteral("pass"), SettingsStore::getPassword()},
        {QStringLiteral("udid"), machineId()},
    };
    const BackendReply reply = post(SettingsStore::getDeviceURL(), form);
    if (reply.networkError)
        return {kFailure, reply.errorText};
    // Unlike the login reply, this one is not unscrambled here. It is read through the object that
    // the request layer already parsed.
    if (!reply.isObject)
        return {kFailure, QStringLiteral("Empty Device Response")};

    const ApiResult result = replyResult(reply.object);
    // On success the "data" array replaces DeviceData, which is what DeviceView lists.
    if (result.first() == kSuccess)
        storeJsonArray(reply.object.value(QStringLiteral("data")), SettingsStore::setDeviceData);
    return result;
}

QString passwordResetAddress(const QString &forgetUrl, const QString &email)
{
    // The e-mail is one query value: '&', '#', '?', '/', '%', '+' and blanks would
    // otherwise change which address is asked for. An ordinary address is unchanged.
    return forgetUrl + QString::fromLatin1(QUrl::toPercentEncoding(email, QByteArrayLiteral("@")));
}

ApiResult requestPasswordReset(const QString &email)
{
    const QString address = passwordResetAddress(SettingsStore::getForgetURL(), email);
    qDebug().noquote() << address;
    BackendRequest request;
    request.url = QUrl(address);
    request.logError = true;
    const BackendReply reply = sendRequest(request);
    if (reply.networkError)
        return {kFailure, reply.errorText};
    // Any answer without a network error counts as success, whatever the body says. The body's
    // text up to a zero byte becomes the message.
    return {kSuccess, textUpToZero(reply.body)};
}
