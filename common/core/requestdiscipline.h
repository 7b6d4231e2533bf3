#pragma once

#include "apiresult.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <initializer_list>
#include <optional>

// The one way both programs talk HTTP: a fresh QNetworkAccessManager per call, a
// local event loop that keeps the interface alive while the caller waits, and the
// headers and form bodies every backend expects.

// A request that has not finished after this long without progress fails with the
// toolkit's error text, so a backend that accepts and never answers cannot leave a
// page waiting forever.
constexpr int kTransferTimeoutMs = 30 * 1000;
// Replies larger than this are refused as a network error; real replies are a few
// kilobytes, so only a broken or hostile server gets here.
constexpr qint64 kMaxReplyBytes = 32 * 1024 * 1024;
// Error text of a reply refused for its size.
extern const char kReplyTooLargeText[];
// Error text of a request not sent because its bearer token holds a line break,
// which would add header lines of the token's choosing.
extern const char kUnsafeTokenText[];

enum class HttpMethod { Get, Post };

using FormItems = QList<QPair<QString, QString>>;

struct BackendRequest
{
    HttpMethod method = HttpMethod::Get;
    QUrl url;
    QByteArray contentType = "application/x-www-form-urlencoded";
    std::optional<QString> bearerToken; // sends "Authorization: Bearer <token>"
    FormItems form;                     // POST body items, in this order
    bool logReply = false;              // log the reply object to the debug log
    bool logError = false;              // log the network error text
};

struct BackendReply
{
    bool networkError = false;
    bool networkDown = false; // the network itself failed, not the service
    QString errorText;  // the toolkit's text for the network error, if any
    QByteArray body;    // whole body (empty when refused for its size)
    bool isObject = false;
    QJsonObject object; // the body as a JSON object, if it is one
};

// Sends the request and waits for it in a local event loop.
BackendReply sendRequest(const BackendRequest &request);

// The POST body: form items in order, fully encoded, as UTF-8 bytes.
QByteArray formBody(const FormItems &items);

// Lets tests shorten the transfer timeout; 0 restores kTransferTimeoutMs.
void setTransferTimeoutForTesting(int ms);

// Cloud Firestore REST endpoint base: $MARVESSA_FIRESTORE_URL, else the build default.
QString firestoreBaseUrl();
// The address of one bootstrap document of the given collection.
QUrl firestoreDocumentUrl(const QString &project, const QString &collection, const QString &document);

// One text field of a bootstrap document and the settings setter that keeps it.
struct BootstrapField
{
    const char *field;
    void (*store)(const QString &);
    // The program cannot work without this value: a document that lacks it (or
    // gives it another type) leaves the stored one instead of blanking it.
    bool keepWhenMissing = false;
};

// GETs one bootstrap document and stores the "stringValue" of each field in the
// order given ("" for a missing one, unless the field keeps its value). Returns
// "Success", "Empty Firestore" for a body that is not a JSON object, or the
// network error text (also logged).
QString fetchBootstrapDocument(const QString &project, const QString &collection, const QString &document,
                               std::initializer_list<BootstrapField> fields);

// Stores a cached list (its JSON text). The pages and the connect path work from
// these caches: only a real array replaces one, a missing or mistyped member
// leaves the cache as it was.
void storeJsonArray(const QJsonValue &value, void (*store)(const QString &));

// Public IP lookup service base: $MARVESSA_PUBLIC_IP_URL, else the build default.
QString publicIpBaseUrl();
// ("1", address) or ("2", error text); the same in both programs.
ApiResult getPublicIP();
// The same; on a failure *networkDown tells one of the network itself (no
// route, no name resolution, no answer in time) from one of the lookup service.
ApiResult getPublicIP(bool *networkDown);
