#include "fakeondrellayerservice.h"

#include "scramble.h"

#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QUrlQuery>

const QByteArray FakeOndrelLayerService::loginPath = QByteArrayLiteral("/ondrellayer/login");
const QByteArray FakeOndrelLayerService::devicesPath = QByteArrayLiteral("/ondrellayer/devices");
const QByteArray FakeOndrelLayerService::forgetPath = QByteArrayLiteral("/ondrellayer/forget");

struct FakeOndrelLayerService::State
{
    mutable QMutex mutex;
    QMap<QString, FakeOndrelLayerAccount> accounts; // by e-mail
    QMap<QString, QJsonArray> devices;               // by e-mail
    QMap<QString, QString> bootstrap;

    // The account named by a form's "username" and "pass", or nullptr.
    const FakeOndrelLayerAccount *find(const QString &email, const QString &password) const
    {
        const auto it = accounts.constFind(email);
        return it != accounts.constEnd() && it->password == password ? &*it : nullptr;
    }
};

namespace {

QString formValue(const FakeHttpRequest &request, const QString &name)
{
    const auto items = request.formItems();
    for (const auto &item : items) {
        if (item.first == name)
            return item.second;
    }
    return QString();
}

QJsonObject failure(const QString &message)
{
    return {{"response_code", 2}, {"message", message}};
}

// The reply key scrambles Latin-1 text: characters above U+00FF go as JSON escapes.
QString latin1Json(const QJsonObject &object)
{
    const QString json = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    QString out;
    out.reserve(json.size());
    for (const QChar c : json) {
        if (c.unicode() > 0xff)
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace

FakeOndrelLayerService::FakeOndrelLayerService(FakeHttpService &http)
    : m_http(http)
    , m_state(std::make_shared<State>())
{
    const QString base = http.baseUrl();
    m_state->bootstrap = {
        {"LoginURL", scramble(loginUrl(), urlKey())},
        {"DeviceURL", scramble(devicesUrl(), urlKey())},
        {"ForgetURL", forgetUrl()},
        {"ResetURL", base + "/ondrellayer/reset"},
        {"ChangePassURL", base + "/ondrellayer/change-password"},
        {"FaqURL", base + "/faq"},
        {"PolicyURL", base + "/policy"},
        {"Email", "support@ondrellayer.example"},
        {"WhatsApp", "+1 555 0100"},
        {"WebsiteURL", base + "/"},
    };

    // The handlers run on the server's threads and hold the state, not this object.
    const std::shared_ptr<State> state = m_state;
    http.setHandler("GET", bootstrapPath(), [state](const FakeHttpRequest &) {
        QMutexLocker lock(&state->mutex);
        return FakeHttpReply::raw(FakeHttpService::firestoreDocument(state->bootstrap));
    });

    http.setHandler("POST", loginPath, [state](const FakeHttpRequest &request) {
        QMutexLocker lock(&state->mutex);
        const QString email = formValue(request, "username");
        const FakeOndrelLayerAccount *account = state->find(email, formValue(request, "pass"));
        if (!account)
            return scrambledReply(failure("Invalid email or password"));

        const QJsonObject device{{"brand", formValue(request, "brand")},
                                 {"model", formValue(request, "model")},
                                 {"os_name", formValue(request, "osName")},
                                 {"os_version", formValue(request, "osVersion")},
                                 {"udid", formValue(request, "udid")}};
        QJsonArray &devices = state->devices[email];
        for (int i = devices.size() - 1; i >= 0; --i) {
            if (devices.at(i).toObject().value("udid") == device.value("udid"))
                devices.removeAt(i);
        }
        devices.append(device);

        return scrambledReply({{"response_code", 1},
                               {"message", "Login successful"},
                               {"user_type", account->userType},
                               {"user_status", account->userStatus},
                               {"company_name", account->companyName},
                               {"company_gateway", account->companyGateways},
                               {"shared_gateway", account->sharedGateways}});
    });

    http.setHandler("POST", devicesPath, [state](const FakeHttpRequest &request) {
        QMutexLocker lock(&state->mutex);
        const QString email = formValue(request, "username");
        if (!state->find(email, formValue(request, "pass")))
            return FakeHttpReply::json(failure("Invalid email or password"));
        return FakeHttpReply::json(
            {{"response_code", 1}, {"message", "Devices found"}, {"data", state->devices.value(email)}});
    });

    http.setHandler("GET", forgetPath, [state](const FakeHttpRequest &request) {
        QMutexLocker lock(&state->mutex);
        const QString email =
            QUrlQuery(QString::fromLatin1(request.query)).queryItemValue("email", QUrl::FullyDecoded);
        const QString text = state->accounts.contains(email)
                                 ? QStringLiteral("A password reset link has been sent to %1.").arg(email)
                                 : QStringLiteral("No account is registered with %1.").arg(email);
        return FakeHttpReply::raw(text.toUtf8(), 200, "text/plain; charset=utf-8");
    });
}

FakeOndrelLayerService::~FakeOndrelLayerService()
{
    m_http.removeRoute("GET", bootstrapPath());
    m_http.removeRoute("POST", loginPath);
    m_http.removeRoute("POST", devicesPath);
    m_http.removeRoute("GET", forgetPath);
}

void FakeOndrelLayerService::addAccount(const FakeOndrelLayerAccount &account)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->accounts.insert(account.email, account);
}

QJsonArray FakeOndrelLayerService::devices(const QString &email) const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->devices.value(email);
}

void FakeOndrelLayerService::setBootstrapField(const QString &field, const QString &value)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->bootstrap.insert(field, value);
}

QMap<QString, QString> FakeOndrelLayerService::bootstrapFields() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->bootstrap;
}

QString FakeOndrelLayerService::loginUrl() const
{
    return m_http.baseUrl() + QString::fromLatin1(loginPath);
}

QString FakeOndrelLayerService::devicesUrl() const
{
    return m_http.baseUrl() + QString::fromLatin1(devicesPath);
}

QString FakeOndrelLayerService::forgetUrl() const
{
    return m_http.baseUrl() + QString::fromLatin1(forgetPath) + QStringLiteral("?email=");
}

QByteArray FakeOndrelLayerService::bootstrapPath()
{
    return QByteArrayLiteral("/v1/projects/" ONDRELLAYER_FIRESTORE_PROJECT
                             "/databases/(default)/documents/Desktop/" ONDRELLAYER_FIRESTORE_DOCUMENT);
}

QString FakeOndrelLayerService::urlKey()
{
    return QStringLiteral(ONDRELLAYER_URL_KEY);
}

QString FakeOndrelLayerService::replyKey()
{
    return QStringLiteral(ONDRELLAYER_REPLY_KEY);
}

FakeHttpReply FakeOndrelLayerService::scrambledReply(const QJsonObject &reply)
{
    return FakeHttpReply::raw(scramble(latin1Json(reply), replyKey()).toLatin1(), 200, "text/plain");
}

FakeHttpReply FakeOndrelLayerService::scrambledUtf8Reply(const QJsonObject &reply)
{
    // One Latin-1 character per byte carries the UTF-8 bytes through scramble() unchanged.
    const QString bytes = QString::fromLatin1(QJsonDocument(reply).toJson(QJsonDocument::Compact));
    return FakeHttpReply::raw(scramble(bytes, replyKey()).toLatin1(), 200, "text/plain");
}

QJsonObject FakeOndrelLayerService::gateway(int id, const QString &name, const QString &ip,
                                            const QString &configTemplate)
{
    return {{"ip_id", id},
            {"ipName", name},
            {"ip", ip},
            {"config", QString::fromLatin1(configTemplate.toLatin1().toBase64())}};
}

QString FakeOndrelLayerService::gatewayTemplate(const QString &clientConfig)
{
    static const QRegularExpression remote(QStringLiteral("^remote[ \\t]+\\S+[ \\t]+\\d+[ \\t]*$"),
                                           QRegularExpression::MultilineOption);
    QString text = clientConfig;
    const QRegularExpressionMatch match = remote.match(text);
    if (match.hasMatch())
        text.replace(match.capturedStart(), match.capturedLength(), QStringLiteral("remote remoteIP remotePort"));
    return text;
}
