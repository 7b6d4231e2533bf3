#pragma once

// A real HTTP/1.1 server on 127.0.0.1 (or another local address) that answers from a route table, for tests
// and for the local demo service. QtCore only (no QtTest), so a plain program can
// link it too.
//
// Usage:
//   FakeHttpService service;
//   QVERIFY(service.start());                       // 127.0.0.1, port chosen by the system
//   service.setReply("GET", "/servers/list", FakeHttpReply::json(obj));
//   service.setReply("POST", "/accounts/login", FakeHttpReply::silent());
//   service.setHandler("POST", "/x", [](const FakeHttpRequest &r) { return ...; });
//   ... point the client at service.baseUrl() ...
//   FakeHttpRequest sent = service.lastRequest();   // exact bytes the client sent
//
// Routes are keyed by method and path (the path decoded, without the query) and
// matched exactly. A request without a route gets the fallback reply (404, empty
// body, unless setFallback says otherwise). Every request is recorded before it is
// answered, whatever its route does.
//
// Threads: the server runs on its own thread; handlers run on the server's worker
// threads, never on the caller's thread, so a handler must not touch QObjects of
// the test. All public functions may be called from any thread.
//
// A client may see a dropped connection as a request to send again: Qt resends
// once when a connection closes before any reply byte, so a dropped route can
// record the same request twice.
//
// Limits of the underlying library: a form-encoded POST body above 8192 bytes is
// refused with 413 before any handler runs; each connection serves one request.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVector>

#include <functional>
#include <memory>

using FakeHttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// One request as the server received it.
struct FakeHttpRequest
{
    QByteArray method;       // "GET", "POST", ...
    QByteArray path;         // decoded path, without the query
    QByteArray target;       // request target exactly as sent ("/a%20b?x=1")
    QByteArray query;        // part of the target after '?', still encoded ("" if none)
    FakeHttpHeaders headers; // name and value as sent (sorted by name, not in wire order)
    QByteArray body;         // raw body bytes
    QByteArray remoteAddress; // the client's address as the server saw it

    // First value of a header, name compared case-insensitively; empty if absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
    // The body read as application/x-www-form-urlencoded items, in order; '+' reads
    // as a space, as an HTML form server reads it.
    QList<QPair<QString, QString>> formItems() const;
};

// What the server does with a request.
struct FakeHttpReply
{
    enum class Kind {
        Answer,  // send status, headers and body (after delayMs)
        Drop,    // close the connection without sending a byte (after delayMs)
        Silence, // keep the connection open and never answer, until stop()
    };

    Kind kind = Kind::Answer;
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    FakeHttpHeaders headers; // extra response headers
    int delayMs = 0;

    static FakeHttpReply json(const QJsonObject &object, int status = 200);
    static FakeHttpReply raw(const QByteArray &body, int status = 200,
                             const QByteArray &contentType = "application/json");
    static FakeHttpReply dropped();
    static FakeHttpReply silent();
    FakeHttpReply withDelay(int ms) const;
};

Q_DECLARE_METATYPE(FakeHttpRequest)
Q_DECLARE_METATYPE(FakeHttpReply)

class FakeHttpService
{
public:
    using Handler = std::function<FakeHttpReply(const FakeHttpRequest &)>;

    FakeHttpService();
    ~FakeHttpService(); // stops the server

    FakeHttpService(const FakeHttpService &) = delete;
    FakeHttpService &operator=(const FakeHttpService &) = delete;

    // Binds `address` (port 0: any free port) and serves on a thread of its own.
    // Returns false if the port cannot be bound or the service already runs.
    bool start(quint16 port = 0, const QByteArray &address = "127.0.0.1");
    // Ends silent and delayed requests (their connections are closed unanswered),
    // stops listening and joins the thread. Safe to call twice.
    void stop();
    bool isRunning() const;

    quint16 port() const;
    QString baseUrl() const;                 // "http://<address>:<port>"
    QUrl url(const QString &pathAndQuery) const; // baseUrl() + pathAndQuery

    // Route table. A later call for the same method and path replaces the earlier.
    void setReply(const QByteArray &method, const QByteArray &path, const FakeHttpReply &reply);
    void setHandler(const QByteArray &method, const QByteArray &path, Handler handler);
    void removeRoute(const QByteArray &method, const QByteArray &path);
    void clearRoutes();
    // Reply for requests without a route (default: 404 with an empty body).
    void setFallback(Handler handler);

    // Recorded requests, oldest first.
    QVector<FakeHttpRequest> requests() const;
    QVector<FakeHttpRequest> requestsTo(const QByteArray &method, const QByteArray &path) const;
    FakeHttpRequest lastRequest() const; // empty request if none
    int requestCount() const;
    void clearRequests();

    // A Cloud Firestore REST document: {"name": name, "fields": {key: {"stringValue": value}}}.
    static QByteArray firestoreDocument(const QMap<QString, QString> &fields,
                                        const QString &name = QString());

private:
    struct Private;
    std::unique_ptr<Private> d;
};
