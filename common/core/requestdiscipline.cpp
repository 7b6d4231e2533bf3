/*
 * Sends backend HTTP requests synchronously. sendRequest builds a QNetworkRequest, waits for the
 * reply in a local event loop and caps the reply size. It folds the error state, the body and the
 * parsed JSON into a BackendReply. The other functions build Firestore and public-IP URLs, whose
 * base can be overridden by an environment variable. fetchBootstrapDocument hands a document's
 * string fields to store callbacks. getPublicIP wraps its reply as an ApiResult, with "1" for
 * success and "2" for failure. Tests can replace the transfer timeout for the whole process
 * through an atomic override.
 */
#include "requestdiscipline.h"

#include <QDebug>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

#include <atomic>

// Becomes errorText, and networkError is set, when a reply goes over kMaxReplyBytes.
const char kReplyTooLargeText[] = "Reply too large";
// Becomes errorText when sendRequest refuses a token before any connection is made.
const char kUnsafeTokenText[] = "Bearer token holds a line break; request not sent";

namespace {

// A value of 0 or below means kTransferTimeoutMs is used. The atomic lets a test set the value
// while other threads read it in sendRequest.
std::atomic<int> transferTimeoutOverride{0};

// Errors of the path to a service rather than of the service: Qt reports an
// unreachable host or network as UnknownNetworkError and the transfer
// timeout as OperationCanceledError.
bool isNetworkDown(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return true;
    // Every other error, including HTTP status errors and TLS handshake failures, counts as a
    // service error: networkError is set but networkDown is not.
    default:
        return false;
    }
}

// An empty variable counts as unset, so it falls back rather than clearing the base URL.
QString environmentOr(const char *name, const char *fallback)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? QString::fromUtf8(fallback) : value;
}

} // namespace

void setTransferTimeoutForTesting(int ms)
{
    // Passing 0 or a negative value brings back the default timeout.
    transferTimeoutOverride = ms;
}

QByteArray formBody(const FormItems &items)
{
    // QUrlQuery leaves '+' as it is and takes "%xx" as already encoded, so a form
    // server would read a '+' in a password as a space and "%41" as "A". Escaping
    // both first makes every value arrive as typed.
    const auto escaped = [](QString text) {
        // The order matters: "%" goes first, because escaping "+" first would turn its "%2B" into
        // "%252B". For example, "a+b%41" becomes "a%2Bb%2541", and the server decodes it back to
        // "a+b%41".
        return text.replace(QLatin1Char('%'), QLatin1String("%25")).replace(QLatin1Char('+'), QLatin1String("%2B"));
    };
    QUrlQuery query;
    for (const auto &item : items)
        query.addQueryItem(escaped(item.first), escaped(item.second));
    return query.query(QUrl::FullyEncoded).toUtf8();
}

// Blocks the calling thread in a nested event loop. Other events and timers of that thread run
// while it waits, so the caller can be re-entered before this returns.
BackendReply sendRequest(const BackendRequest &request)
{
    // Qt 5 puts a raw header on the wire as it is given.
    if (request.bearerToken
        && (request.bearerToken->contains(QLatin1Char('\r')) || request.bearerToken->contains(QLatin1Char('\n')))) {
        BackendReply refused;
        // The refusal takes the normal error path of callers, and no connection is made.
        refused.networkError = true;
        refused.errorText = QString::fromUtf8(kUnsafeTokenText);
        qWarning().noquote() << refused.errorText;
        return refused;
    }

    QNetworkAccessManager manager;
    QNetworkRequest networkRequest(request.url);
    networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, request.contentType);
    if (request.bearerToken)
        networkRequest.setRawHeader("Authorization", "Bearer " + request.bearerToken->toLocal8Bit());
    const int timeout = transferTimeoutOverride.load();
    // With no override the timeout is kTransferTimeoutMs; an override of 500 makes it 500 ms. When
    // the timeout expires, Qt ends the reply with OperationCanceledError, which isNetworkDown
    // counts as the network being down.
    networkRequest.setTransferTimeout(timeout > 0 ? timeout : kTransferTimeoutMs);

    // Any method other than Post is sent as a GET, and the form is then ignored.
    QNetworkReply *reply = request.method == HttpMethod::Post
                               ? manager.post(networkRequest, formBody(request.form))
                               : manager.get(networkRequest);

    bool tooLarge = false;
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, &tooLarge](qint64 received, qint64 total) {
                         // A declared total above the cap aborts before the body arrives. The
                         // tooLarge flag makes sure abort is called only once, even though
                         // progress signals can keep coming.
                         if (!tooLarge && (received > kMaxReplyBytes || total > kMaxReplyBytes)) {
                             tooLarge = true;
                             reply->abort();
                         }
                     });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // finished may have been emitted before the connect above, for example on an immediate
    // failure; calling exec then would wait forever.
    if (!reply->isFinished())
        loop.exec();

    if (request.logReply)
        qDebug() << reply;

    BackendReply result;
    // Catches a buffered body above the cap that no progress signal reported before the reply
    // finished.
    if (!tooLarge && reply->bytesAvailable() > kMaxReplyBytes)
        tooLarge = true;
    if (tooLarge) {
        // An oversized reply leaves the body empty.
        result.networkError = true;
        result.errorText = QString::fromUtf8(kReplyTooLargeText);
    } else {
        result.networkError = reply->error() != QNetworkReply::NoError;
        result.networkDown = isNetworkDown(reply->error());
        if (result.networkError)
            result.errorText = reply->errorString();
        // Error replies that are still open are read too, so a service error comes with its body
        // as well as networkError.
        if (reply->isOpen())
            result.body = reply->readAll();
    }
    if (result.networkError && request.logError)
        qDebug() << result.errorText;

    // An empty, non-JSON or array body gives isObject false and an empty object.
    const QJsonDocument document = QJsonDocument::fromJson(result.body);
    result.isObject = document.isObject();
    result.object = document.object();
    return result;
}

QString firestoreBaseUrl()
{
    return environmentOr("MARVESSA_FIRESTORE_URL", MARVESSA_FIRESTORE_DEFAULT_URL);
}

QUrl firestoreDocumentUrl(const QString &project, const QString &collection, const QString &document)
{
    // With base B, project "p", collection "c" and document "d", this gives
    // B/v1/projects/p/databases/(default)/documents/c/d.
    return QUrl(firestoreBaseUrl() + QStringLiteral("/v1/projects/") + project
                + QStringLiteral("/databases/(default)/documents/") + collection + QLatin1Char('/') + document);
}

// Returns "Success", the network error text, or "Empty Firestore" when the body is not a JSON
// object. On either failure, no field is stored.
QString fetchBootstrapDocument(const QString &project, const QString &collection, const QString &document,
                               std::initializer_list<BootstrapField> fields)
{
    BackendRequest request;
    request.url = firestoreDocumentUrl(project, collection, document);
    request.logError = true;
    const BackendReply reply = sendRequest(request);
    if (reply.networkError)
        return reply.errorText;
    if (!reply.isObject)
        return QStringLiteral("Empty Firestore");

    const QJsonObject values = reply.object.value(QLatin1String("fields")).toObject();
    for (const BootstrapField &field : fields) {
        const QJsonValue text =
            values.value(QLatin1String(field.field)).toObject().value(QLatin1String("stringValue"));
        // A field that is missing, or whose value is not a stringValue (an integerValue, say),
        // gives an empty text. That empty text is stored unless keepWhenMissing is set, in which
        // case the earlier stored value stays.
        if (text.isString() || !field.keepWhenMissing)
            field.store(text.toString());
    }
    return QStringLiteral("Success");
}

void storeJsonArray(const QJsonValue &value, void (*store)(const QString &))
{
    // A value that is not an array leaves the store untouched. An array is stored in
    // QJsonDocument's default indented form.
    if (value.isArray())
        store(QString::fromUtf8(QJsonDocument(value.toArray()).toJson()));
}

QString publicIpBaseUrl()
{
    return environmentOr("MARVESSA_PUBLIC_IP_URL", MARVESSA_PUBLIC_IP_DEFAULT_URL);
}

ApiResult getPublicIP()
{
    bool networkDown = false;
    // The networkDown flag is computed and then dropped.
    return getPublicIP(&networkDown);
}

// networkDown must not be null; it is written on every path, including failures.
ApiResult getPublicIP(bool *networkDown)
{
    BackendRequest request;
    request.url = QUrl(publicIpBaseUrl() + QStringLiteral("/json"));
    request.contentType = "application/json";
    request.logReply = true;
    request.logError = true;
    const BackendReply reply = sendRequest(request);
    *networkDown = reply.networkDown;
    if (reply.networkError)
        return {QStringLiteral("2"), reply.errorText};
    if (!reply.isObject)
        return {QStringLiteral("2"), QStringLiteral("Empty GetPublicIP Response")};
    // A JSON object without a string "ip" field still gives "1", with an empty message.
    return {QStringLiteral("1"), reply.object.value(QStringLiteral("ip")).toString()};
}
