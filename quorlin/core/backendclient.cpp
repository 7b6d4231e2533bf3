/*
 * Performs the backend calls synchronously through sendRequest and writes what they return into
 * SettingsStore. backendCall builds each request from the stored base address and bearer token, so
 * fetchRemoteConfig must have stored those first. statusResult reduces a reply to a status word
 * and a message. storeMembers copies chosen members of the reply's data object into settings,
 * through a small converter chosen per key.
 */
#include "backendclient.h"

#include "settingsstore.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <initializer_list>

namespace {

const QString kError = QStringLiteral("error");

// A missing member, or one that is not a string, gives an empty string.
QString textOf(const QJsonObject &object, const char *member)
{
    return object.value(QLatin1String(member)).toString();
}

// A call to Quorlin's backend: base address + path, bearer token, logged reply.
BackendRequest backendCall(HttpMethod method, const char *path, const FormItems &form = {})
{
    BackendRequest request;
    request.method = method;
    request.url = QUrl(SettingsStore::getBaseURL() + QLatin1String(path));
    request.bearerToken = SettingsStore::getBearerToken();
    request.form = form;
    request.logReply = true;
    request.logError = true;
    return request;
}

FormItems credentials()
{
    // Read from settings on each call, so credentials stored by a login or an account refresh are
    // the ones sent next.
    return {{QStringLiteral("username"), SettingsStore::getUsername()},
            {QStringLiteral("password"), SettingsStore::getPassword()}};
}

// The calls whose backend still explains a refusal in its JSON body, even with an
// HTTP error status.
ApiResult statusResult(const BackendReply &reply, const char *invalidText, const char *emptyText)
{
    // Here the status word is always "error", whatever the body says; only the message comes from
    // the body.
    if (reply.networkError)
        return {kError, reply.isObject ? textOf(reply.object, "message") : QString::fromUtf8(invalidText)};
    if (!reply.isObject)
        return {kError, QString::fromUtf8(emptyText)};
    // Either field may be empty when the body lacks it, and an empty status does not count as
    // success.
    return {textOf(reply.object, "status"), textOf(reply.object, "message")};
}

bool succeeded(const ApiResult &result)
{
    // The comparison is exact and case-sensitive, so "Success" counts as a failure.
    return result.at(0) == QLatin1String("success");
}

// One member of a reply stored into one settings key, converted as the key's type.
struct StoredMember
{
    const char *member;
    void (*store)(const QJsonValue &);
};

template <void (*Set)(const QString &)> void asText(const QJsonValue &v) { Set(v.toString()); }
// For the credentials: a reply that lacks them (or sends another type) must not
// blank what every later call and connect sends.
template <void (*Set)(const QString &)> void keptText(const QJsonValue &v)
{
    if (v.isString())
        Set(v.toString());
}
// A missing or non-numeric member stores 0; asBool stores false and asText an empty string.
template <void (*Set)(int)> void asInt(const QJsonValue &v) { Set(v.toInt()); }
template <void (*Set)(bool)> void asBool(const QJsonValue &v) { Set(v.toBool()); }

void storeMembers(const QJsonObject &object, std::initializer_list<StoredMember> table)
{
    // Every listed key is written even when its member is absent, so a reply without
    // expiration_date sets ExpiryDate to 0.
    for (const StoredMember &m : table)
        m.store(object.value(QLatin1String(m.member)));
}

} // namespace

QString fetchRemoteConfig()
{
    return fetchBootstrapDocument(QStringLiteral(QUORLIN_FIRESTORE_PROJECT), QStringLiteral("Data"),
                                  QStringLiteral(QUORLIN_FIRESTORE_DOCUMENT),
                                  {
                                      {"Host", SettingsStore::setBaseURL, true},
                                      {"Token", SettingsStore::setBearerToken, true},
                                      {"Website", SettingsStore::setWebsiteURL},
                                      {"WhatsApp", SettingsStore::setWhatsAppURL},
                                      {"Telegram", SettingsStore::setTelegramURL},
                                  });
}

ApiResult login(const QString &username, const QString &password)
{
    const BackendReply reply = sendRequest(backendCall(
        HttpMethod::Post, "/accounts/login",
        {{QStringLiteral("username"), username}, {QStringLiteral("password"), password}}));
    const ApiResult result = statusResult(reply, "Invalid Login Response", "Empty Login Response");
    // Nothing is stored on failure, so the earlier session's settings stay as they were.
    if (reply.networkError || !succeeded(result))
        return result;

    // The typed credentials are stored only after success, because every later credentials() call
    // sends them.
    SettingsStore::setIsLoggedIn(true);
    SettingsStore::setUsername(username);
    SettingsStore::setPassword(password);
    storeMembers(reply.object.value(QLatin1String("data")).toObject(), {
        {"duration", asText<SettingsStore::setDuration>},
        {"expiration_date", asInt<SettingsStore::setExpiryDate>},
        {"max_device", asInt<SettingsStore::setMaxDeviceCount>},
        {"status", asText<SettingsStore::setUserStatus>},
        {"is_trial", asBool<SettingsStore::setIsTrial>},
    });
    return result;
}

ApiResult getAccountInfo()
{
    BackendRequest request = backendCall(HttpMethod::Post, "/accounts/info", credentials());
    // Unlike the other calls, neither the reply nor an error is logged here.
    request.logReply = false;
    request.logError = false;
    const BackendReply reply = sendRequest(request);
    const ApiResult result = statusResult(reply, "Invalid Account Info Response", "Empty AccountInfo Response");
    if (reply.networkError || !succeeded(result))
        return result;

    storeMembers(reply.object.value(QLatin1String("data")).toObject(), {
        {"username", keptText<SettingsStore::setUsername>},
        {"password", keptText<SettingsStore::setPassword>},
        {"status", asText<SettingsStore::setUserStatus>},
        {"creation_date", asInt<SettingsStore::setCreationDate>},
        {"expiration_date", asInt<SettingsStore::setExpiryDate>},
        {"max_device", asInt<SettingsStore::setMaxDeviceCount>},
        {"active_connection", asInt<SettingsStore::setActiveDeviceCount>},
    });
    return result;
}

ApiResult getServerList()
{
    const BackendReply reply = sendRequest(backendCall(HttpMethod::Get, "/servers/list"));
    // This endpoint reports its outcome under "result", not "status", and a network failure
    // returns the raw error text.
    if (reply.networkError)
        return {kError, reply.errorText};
    if (!reply.isObject)
        return {kError, QStringLiteral("Empty Server Response")};

    const QString word = textOf(reply.object, "result");
    if (word != QLatin1String("success"))
        return {word, textOf(reply.object, "message")};

    // Only data.Servers is kept, stored as JSON text in IPBundle.
    storeJsonArray(reply.object.value(QLatin1String("data")).toObject().value(QLatin1String("Servers")),
                   SettingsStore::setIPBundle);
    return {word, QStringLiteral("success")};
}

ApiResult checkServer(const QString &serverId)
{
    FormItems form = credentials();
    form.append({QStringLiteral("server_id"), serverId});
    const BackendReply reply = sendRequest(backendCall(HttpMethod::Post, "/servers/connection", form));
    return statusResult(reply, "Invalid Server Check Response", "Empty Server Check Response");
}

QJsonObject findServerById(int serverId)
{
    // A stored value that is not a JSON array parses to an empty array, so the result is {}.
    const QJsonArray servers = QJsonDocument::fromJson(SettingsStore::getIPBundle().toUtf8()).array();
    for (const QJsonValue &server : servers) {
        const QJsonObject record = server.toObject();
        if (record.value(QLatin1String("id")).toInt() == serverId)
            return record;
    }
    // An unknown id falls back to the first record. With stored ids 7 and 9, a request for 3
    // returns the record with id 7.
    return servers.isEmpty() ? QJsonObject() : servers.first().toObject();
}
