/*
 * Serves HTTP through a cpp-httplib server that sends every request to one function,
 * Private::serve. serve records the request, looks up a route by method and path, and then
 * answers, drops or holds the connection as the reply says. The route table, the fallback and the
 * recorded requests are shared between the caller's thread and the server's workers, so they are
 * touched only under Private::mutex. start binds, runs the accept loop on its own thread and waits
 * until the loop runs. stop sets the stopping flag, wakes paused handlers, stops the server and
 * joins the thread.
 */
#include "fakehttpservice.h"

#include <httplib.h>

#include <QJsonDocument>

#include <sys/resource.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <csignal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

QByteArray toBytes(const std::string &s)
{
    // The length is passed explicitly, so embedded zero bytes are kept.
    return QByteArray(s.data(), int(s.size()));
}

int socketPort(const sockaddr_storage &address)
{
    // Only IPv4 and IPv6 addresses carry a port. Any other family gives -1, which matches no real
    // port, so such descriptors are skipped.
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    return -1;
}

// The library hands handlers no socket, so find the connection by its two ports
// and shut it down: the peer sees the connection closed without an answer. The
// descriptor stays open (the library closes it), so no other socket is touched.
void shutDownConnection(int localPort, int remotePort)
{
    // Scans descriptors below the soft open-file limit, capped at 65536 so an unlimited limit
    // still gives a bounded scan. If getrlimit fails, the zeroed limit means nothing is scanned.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    const int highest = int(qMin<rlim_t>(limit.rlim_cur, 65536));
    for (int fd = 0; fd < highest; ++fd) {
        sockaddr_storage local{};
        sockaddr_storage remote{};
        socklen_t localLength = sizeof local;
        socklen_t remoteLength = sizeof remote;
        // Both ports must match, because every accepted connection shares the listening port as
        // its local port. Non-sockets fail getsockname, and the listening socket fails
        // getpeername, so both are skipped.
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localLength) != 0
            || socketPort(local) != localPort)
            continue;
        if (getpeername(fd, reinterpret_cast<sockaddr *>(&remote), &remoteLength) != 0
            || socketPort(remote) != remotePort)
            continue;
        // Shutdown without close makes the peer see the connection end, while the library keeps
        // ownership of the descriptor.
        shutdown(fd, SHUT_RDWR);
        return;
    }
}

} // namespace

QByteArray FakeHttpRequest::header(const QByteArray &name) const
{
    // Returns the first match; qstricmp compares case-insensitively.
    for (const auto &h : headers) {
        if (qstricmp(h.first.constData(), name.constData()) == 0)
            return h.second;
    }
    return QByteArray();
}

bool FakeHttpRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &h : headers) {
        if (qstricmp(h.first.constData(), name.constData()) == 0)
            return true;
    }
    return false;
}

QList<QPair<QString, QString>> FakeHttpRequest::formItems() const
{
    QList<QPair<QString, QString>> items;
    // Splitting an empty body would yield one empty part, and so a spurious ("", "") item.
    if (body.isEmpty())
        return items;
    // '+' is replaced before percent decoding, so "%2B" still yields a literal plus: "a+b%2Bc"
    // reads as "a b+c".
    const auto decode = [](QByteArray part) {
        part.replace('+', ' ');
        return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
    };
    // Only the first '=' splits a pair: "x=1&flag&k=a=b" gives ("x","1"), ("flag",""),
    // ("k","a=b").
    for (const QByteArray &pair : body.split('&')) {
        const int eq = pair.indexOf('=');
        if (eq < 0)
            items.append({decode(pair), QString()});
        else
            items.append({decode(pair.left(eq)), decode(pair.mid(eq + 1))});
    }
    return items;
}

FakeHttpReply FakeHttpReply::json(const QJsonObject &object, int status)
{
    return raw(QJsonDocument(object).toJson(QJsonDocument::Compact), status);
}

FakeHttpReply FakeHttpReply::raw(const QByteArray &body, int status, const QByteArray &contentType)
{
    FakeHttpReply reply;
    reply.status = status;
    reply.body = body;
    reply.contentType = contentType;
    return reply;
}

FakeHttpReply FakeHttpReply::dropped()
{
    FakeHttpReply reply;
    reply.kind = Kind::Drop;
    return reply;
}

FakeHttpReply FakeHttpReply::silent()
{
    FakeHttpReply reply;
    reply.kind = Kind::Silence;
    return reply;
}

FakeHttpReply FakeHttpReply::withDelay(int ms) const
{
    // Only the delay changes and the kind is kept, so a dropped or silent reply can be delayed
    // too.
    FakeHttpReply reply = *this;
    reply.delayMs = ms;
    return reply;
}

struct FakeHttpService::Private
{
    using RouteKey = QPair<QByteArray, QByteArray>;

    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
    QString address;

    mutable std::mutex mutex;
    std::condition_variable stopSignal;
    bool stopping = false;
    QMap<RouteKey, Handler> routes;
    Handler fallback;
    QVector<FakeHttpRequest> recorded;

    void serve(const httplib::Request &req, httplib::Response &res);
    // Waits until the time is up (true) or the service stops (false).
    bool pause(std::chrono::milliseconds time);
};

bool FakeHttpService::Private::pause(std::chrono::milliseconds time)
{
    std::unique_lock<std::mutex> lock(mutex);
    // With a predicate, wait_for returns the predicate's value. The result is true only when the
    // full time passed without a stop; if stopping is already set, it returns false at once.
    return !stopSignal.wait_for(lock, time, [this] { return stopping; });
}

void FakeHttpService::Private::serve(const httplib::Request &req, httplib::Response &res)
{
    FakeHttpRequest request;
    request.method = toBytes(req.method);
    request.path = toBytes(req.path);
    request.target = toBytes(req.target);
    const int mark = request.target.indexOf('?');
    if (mark >= 0)
        request.query = request.target.mid(mark + 1);
    for (const auto &h : req.headers)
        request.headers.append({toBytes(h.first), toBytes(h.second)});
    request.body = toBytes(req.body);
    request.remoteAddress = toBytes(req.remote_addr);

    Handler handler;
    {
        std::lock_guard<std::mutex> lock(mutex);
        recorded.append(request);
        // An exact method-and-path route wins over the fallback, which may be empty. The request
        // is recorded before any handler runs, so dropped and silent requests still show in
        // requests().
        handler = routes.value({request.method, request.path}, fallback);
    }
    // The handler runs outside the lock, so it can call the service's own locking functions
    // without deadlocking on the non-recursive mutex.
    const FakeHttpReply reply = handler ? handler(request) : FakeHttpReply::raw(QByteArray(), 404);

    bool answer = reply.kind == FakeHttpReply::Kind::Answer;
    // A stop during the delay turns an answer into a closed connection.
    if (reply.delayMs > 0 && !pause(std::chrono::milliseconds(reply.delayMs)))
        answer = false;
    // A silent reply blocks this worker until stop. Because its kind is not Answer, the connection
    // is then shut down unanswered.
    if (reply.kind == FakeHttpReply::Kind::Silence) {
        std::unique_lock<std::mutex> lock(mutex);
        stopSignal.wait(lock, [this] { return stopping; });
    }
    if (!answer) {
        shutDownConnection(req.local_port, req.remote_port);
        return;
    }

    res.status = reply.status;
    for (const auto &h : reply.headers)
        res.set_header(h.first.toStdString(), h.second.toStdString());
    res.set_content(reply.body.toStdString(), reply.contentType.toStdString());
}

FakeHttpService::FakeHttpService()
    : d(new Private)
{
}

FakeHttpService::~FakeHttpService()
{
    stop();
}

bool FakeHttpService::start(quint16 port, const QByteArray &address)
{
    // Returns false only while a server exists; stop resets it, so the service can be started
    // again.
    if (d->server)
        return false;
    // Writing to a connection the client already closed must not end the process.
    std::signal(SIGPIPE, SIG_IGN);

    auto server = std::make_unique<httplib::Server>();
    // Several silent requests may be outstanding at once; each holds a worker.
    server->new_task_queue = [] { return new httplib::ThreadPool(16); };
    // One request per connection, so stop() never waits for idle keep-alive peers.
    server->set_keep_alive_max_count(1);
    const auto serve = [this](const httplib::Request &req, httplib::Response &res) {
        d->serve(req, res);
    };
    const std::string any = ".*";
    // The ".*" pattern sends every path of these methods to serve, which does its own routing.
    server->Get(any, serve).Post(any, serve).Put(any, serve).Patch(any, serve).Delete(any, serve).Options(
        any, serve);

    int bound = -1;
    // bind_to_any_port returns the chosen port or -1; bind_to_port returns only success, so the
    // requested port becomes the result.
    if (port == 0)
        bound = server->bind_to_any_port(address.toStdString());
    else if (server->bind_to_port(address.toStdString(), port))
        bound = port;
    if (bound <= 0)
        return false;

    {
        std::lock_guard<std::mutex> lock(d->mutex);
        // Clears a stop flag left over from an earlier run, so the new run's pauses are not cut
        // short at once.
        d->stopping = false;
    }
    d->port = bound;
    d->address = QString::fromLatin1(address);
    d->server = std::move(server);
    // The raw pointer stays valid because stop joins this thread before resetting the server.
    httplib::Server *raw = d->server.get();
    d->thread = std::thread([raw] { raw->listen_after_bind(); });
    // stop() is a no-op until the accept loop runs: a stop right after start
    // would otherwise leave the loop running and the join hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits at most 30 s and reports whether the loop is running.
    while (!raw->is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return raw->is_running();
}

void FakeHttpService::stop()
{
    if (!d->server)
        return;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        // The flag is set under the mutex before notify_all, so a handler between its predicate
        // check and its wait cannot miss the wake-up. Handlers are woken before the server stops.
        d->stopping = true;
    }
    d->stopSignal.notify_all();
    d->server->stop();
    if (d->thread.joinable())
        d->thread.join();
    // Resetting makes isRunning false, and a second stop returns at its first check.
    d->server.reset();
}

bool FakeHttpService::isRunning() const
{
    return bool(d->server);
}

quint16 FakeHttpService::port() const
{
    return quint16(d->port);
}

QString FakeHttpService::baseUrl() const
{
    return QStringLiteral("http://%1:%2").arg(d->address).arg(d->port);
}

QUrl FakeHttpService::url(const QString &pathAndQuery) const
{
    return QUrl(baseUrl() + pathAndQuery);
}

void FakeHttpService::setReply(const QByteArray &method, const QByteArray &path, const FakeHttpReply &reply)
{
    // The reply is captured by value, so every matching request receives a copy of it.
    setHandler(method, path, [reply](const FakeHttpRequest &) { return reply; });
}

void FakeHttpService::setHandler(const QByteArray &method, const QByteArray &path, Handler handler)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // QMap::insert replaces any handler already stored under the same key.
    d->routes.insert({method, path}, std::move(handler));
}

void FakeHttpService::removeRoute(const QByteArray &method, const QByteArray &path)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->routes.remove({method, path});
}

void FakeHttpService::clearRoutes()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->routes.clear();
}

void FakeHttpService::setFallback(Handler handler)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->fallback = std::move(handler);
}

QVector<FakeHttpRequest> FakeHttpService::requests() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->recorded;
}

QVector<FakeHttpRequest> FakeHttpService::requestsTo(const QByteArray &method, const QByteArray &path) const
{
    QVector<FakeHttpRequest> matching;
    // requests() copies the list under the lock, so the filtering runs without holding the mutex.
    for (const FakeHttpRequest &r : requests()) {
        if (r.method == method && r.path == path)
            matching.append(r);
    }
    return matching;
}

FakeHttpRequest FakeHttpService::lastRequest() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // The empty check avoids calling constLast on an empty vector.
    return d->recorded.isEmpty() ? FakeHttpRequest() : d->recorded.constLast();
}

int FakeHttpService::requestCount() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->recorded.size();
}

void FakeHttpService::clearRequests()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->recorded.clear();
}

QByteArray FakeHttpService::firestoreDocument(const QMap<QString, QString> &fields, const QString &name)
{
    QJsonObject values;
    // Fields {"title": "Hi"} with name "n" give
    // {"fields":{"title":{"stringValue":"Hi"}},"name":"n"}; QJsonObject orders keys, so "fields"
    // comes first.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        values.insert(it.key(), QJsonObject{{QStringLiteral("stringValue"), it.value()}});
    QJsonObject document{{QStringLiteral("fields"), values}};
    if (!name.isEmpty())
        document.insert(QStringLiteral("name"), name);
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}
