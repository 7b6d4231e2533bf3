/*
 * Exercises sendRequest and getPublicIP against a local FakeHttpService, which answers each
 * method-and-path route with a configured reply and records every request it receives. Each test
 * registers a route, sends one request, then checks both the returned BackendReply and what the
 * service saw, through lastRequest or requestCount. init and cleanup bracket every test, so
 * routes, recorded requests, the transfer timeout and the public-IP URL variable do not carry over
 * from one test to the next.
 */
#include "fakehttpservice.h"
#include "logcapture.h"
#include "requestdiscipline.h"

#include <QNetworkReply>
#include <QTcpServer>
#include <QtTest>

class TestRequestDiscipline : public QObject
{
    Q_OBJECT

private slots:
    // A fresh start per test; the transfer timeout goes back to 0 so a test that does not set it
    // runs under the same setting as all the others.
    void init()
    {
        QVERIFY(service.start());
        setTransferTimeoutForTesting(0);
    }
    // Clearing routes and recorded requests keeps lastRequest and requestCount about the current
    // test only; unsetting the variable sends getPublicIP back to its default address.
    void cleanup()
    {
        service.stop();
        service.clearRoutes();
        service.clearRequests();
        setTransferTimeoutForTesting(0);
        qunsetenv("MARVESSA_PUBLIC_IP_URL");
    }

    // The password mixes the characters that form encoding must escape (&, =, +, space, a literal
    // %41) with non-ASCII text, so one body checks every escaping rule at once.
    void postSendsFormInOrderWithBearer()
    {
        service.setReply("POST", "/form", FakeHttpReply::json({{"ok", true}}));
        const QString password = QString::fromUtf8("p&w=x+y z%41\xc3\xbc\xe2\x82\xac");
        BackendRequest request;
        request.method = HttpMethod::Post;
        request.url = service.url("/form");
        request.bearerToken = QStringLiteral("tok-123");
        // Form items are a list, not a map: the body must keep this order, and a reordered body
        // would fail the byte comparison below.
        request.form = {{"username", "u s"}, {"password", password}, {"server_id", "7"}};
        const BackendReply reply = sendRequest(request);
        QVERIFY(!reply.networkError);
        QVERIFY(reply.isObject);

        const FakeHttpRequest sent = service.lastRequest();
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(sent.header("Authorization"), QByteArray("Bearer tok-123"));
        // Space becomes %20, never '+', and '+' becomes %2B, so the receiver cannot read either
        // one back as the other; the literal "%41" is sent as "%2541" so it is not taken for an
        // escape.
        QCOMPARE(sent.body, QByteArray("username=u%20s&password=p%26w%3Dx%2By%20z%2541%C3%BC%E2%82%AC"
                                       "&server_id=7"));
        // Decoding the body on the service side must give back the exact pairs, which proves the
        // encoding is reversible and not just byte-equal to the expected literal.
        const QList<QPair<QString, QString>> expected{{"username", "u s"}, {"password", password}, {"server_id", "7"}};
        QCOMPARE(sent.formItems(), expected);
    }

    // Any CR or LF in the token would end the Authorization header line and start a new one, so
    // all three line-break forms are covered.
    void tokenWithLineBreakIsNotSent_data()
    {
        QTest::addColumn<QString>("token");
        QTest::newRow("CR LF and a header") << QStringLiteral("tok-9\r\nX-Injected: 1");
        QTest::newRow("LF") << QStringLiteral("tok-9\nX-Injected: 1");
        QTest::newRow("CR") << QStringLiteral("tok-9\r");
    }
    // The token is checked before any connection is made, so the request fails as a network error
    // with a fixed text.
    void tokenWithLineBreakIsNotSent()
    {
        QFETCH(QString, token);
        service.setReply("POST", "/form", FakeHttpReply::json({{"ok", true}}));
        BackendRequest request;
        request.method = HttpMethod::Post;
        request.url = service.url("/form");
        request.bearerToken = token;
        request.logError = true;
        LogCapture log;
        const BackendReply reply = sendRequest(request);
        QVERIFY(reply.networkError);
        QCOMPARE(reply.errorText, QString::fromUtf8(kUnsafeTokenText));
        QVERIFY(!reply.isObject);
        // Zero requests proves the refusal happens locally, before anything is sent.
        QCOMPARE(service.requestCount(), 0);
        QVERIFY(log.text().contains(kUnsafeTokenText));
        // The log carries the reason but never the token itself.
        QVERIFY(!log.text().contains("tok-9"));
    }

    // method is left at its default, which this test expects to be GET.
    void getSendsContentTypeWithoutBearer()
    {
        service.setReply("GET", "/doc", FakeHttpReply::json({}));
        BackendRequest request;
        request.url = service.url("/doc");
        QVERIFY(!sendRequest(request).networkError);
        const FakeHttpRequest sent = service.lastRequest();
        QCOMPARE(sent.method, QByteArray("GET"));
        // The form Content-Type is sent even on a GET with no form and an empty body.
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QVERIFY(!sent.hasHeader("Authorization"));
        QVERIFY(sent.body.isEmpty());
    }

    // isObject is true only when the body parses as a JSON object; networkError covers both HTTP
    // error statuses and a broken connection.
    void replyKinds_data()
    {
        QTest::addColumn<FakeHttpReply>("served");
        QTest::addColumn<bool>("networkError");
        QTest::addColumn<bool>("isObject");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("object") << FakeHttpReply::raw(R"({"a":1})") << false << true << QByteArray(R"({"a":1})");
        QTest::newRow("array") << FakeHttpReply::raw("[1]") << false << false << QByteArray("[1]");
        QTest::newRow("not json") << FakeHttpReply::raw("<html>") << false << false << QByteArray("<html>");
        // An empty reply gives a null body, and the test expects that rather than an empty JSON
        // object.
        QTest::newRow("empty") << FakeHttpReply::raw("") << false << false << QByteArray();
        // With a 401 the reply counts as a network error, yet the body is kept and still parsed,
        // so callers can read the server's message.
        QTest::newRow("error status keeps body")
            << FakeHttpReply::raw(R"({"message":"no"})", 401) << true << true << QByteArray(R"({"message":"no"})");
        QTest::newRow("delayed") << FakeHttpReply::raw("{}").withDelay(300) << false << true << QByteArray("{}");
        // A connection closed without a reply gives an error with no body.
        QTest::newRow("dropped") << FakeHttpReply::dropped() << true << false << QByteArray();
    }
    // With the timeout at 0, the 300 ms delayed reply must still succeed.
    void replyKinds()
    {
        QFETCH(FakeHttpReply, served);
        QFETCH(bool, networkError);
        QFETCH(bool, isObject);
        QFETCH(QByteArray, body);
        service.setReply("GET", "/r", served);
        BackendRequest request;
        request.url = service.url("/r");
        const BackendReply reply = sendRequest(request);
        QCOMPARE(reply.networkError, networkError);
        // errorText is filled exactly when networkError is set, never on success.
        QCOMPARE(reply.errorText.isEmpty(), !networkError);
        QCOMPARE(reply.isObject, isObject);
        QCOMPARE(reply.body, body);
    }

    // A call made before the bootstrap stored a base address goes to a bare path.
    void addressWithoutHostFails()
    {
        // The URL has a path but no scheme or host, so the request is refused before any
        // connection is made.
        BackendRequest request;
        request.method = HttpMethod::Post;
        request.url = QUrl("/accounts/login");
        const BackendReply reply = sendRequest(request);
        QVERIFY(reply.networkError);
        QVERIFY(!reply.errorText.isEmpty());
        QCOMPARE(service.requestCount(), 0);
    }

    // The service takes the request (count 1) but never answers, so only the 400 ms transfer
    // timeout can end the wait.
    void silentServerTimesOut()
    {
        service.setReply("POST", "/silent", FakeHttpReply::silent());
        setTransferTimeoutForTesting(400);
        BackendRequest request;
        request.method = HttpMethod::Post;
        request.url = service.url("/silent");
        const BackendReply reply = sendRequest(request);
        QCOMPARE(service.requestCount(), 1);
        QVERIFY(reply.networkError);
        // Qt aborts a timed-out transfer as a canceled operation, and that wording is passed
        // through unchanged.
        QCOMPARE(reply.errorText, QStringLiteral("Operation canceled"));
    }

    // The cap is inclusive: a body of exactly kMaxReplyBytes passes and one more byte is refused.
    void bodyCap_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("refused");
        QTest::newRow("at the cap") << kMaxReplyBytes << false;
        QTest::newRow("one byte over") << kMaxReplyBytes + 1 << true;
    }
    void bodyCap()
    {
        QFETCH(qint64, size);
        QFETCH(bool, refused);
        // Building the body with int(size) relies on kMaxReplyBytes + 1 fitting in an int.
        service.setReply("GET", "/big", FakeHttpReply::raw(QByteArray(int(size), ' ')));
        BackendRequest request;
        request.url = service.url("/big");
        const BackendReply reply = sendRequest(request);
        QCOMPARE(reply.networkError, refused);
        // A refused reply keeps no partial body.
        QCOMPARE(reply.body.size(), refused ? 0 : int(size));
        if (refused)
            QCOMPARE(reply.errorText, QString::fromUtf8(kReplyTooLargeText));
    }

    // Result is a word and a text: "1" with the ip member's value, which may be empty when the
    // member is missing, or "2" with an error text.
    void publicIp_data()
    {
        QTest::addColumn<FakeHttpReply>("served");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("text");
        QTest::newRow("address") << FakeHttpReply::json({{"ip", "203.0.113.9"}, {"city", "x"}}) << "1"
                                 << "203.0.113.9";
        QTest::newRow("no ip member") << FakeHttpReply::json({{"addr", "1"}}) << "1" << "";
        // A bare address that is not JSON counts as no usable reply, not as the address.
        QTest::newRow("not json") << FakeHttpReply::raw("203.0.113.9") << "2" << "Empty GetPublicIP Response";
        QTest::newRow("array") << FakeHttpReply::raw("[]") << "2" << "Empty GetPublicIP Response";
    }
    // The variable points getPublicIP at the fake service; the served route /json is what it is
    // expected to fetch.
    void publicIp()
    {
        QFETCH(FakeHttpReply, served);
        QFETCH(QString, word);
        QFETCH(QString, text);
        service.setReply("GET", "/json", served);
        qputenv("MARVESSA_PUBLIC_IP_URL", service.baseUrl().toUtf8());
        QCOMPARE(getPublicIP(), ApiResult({word, text}));
        const FakeHttpRequest sent = service.lastRequest();
        QCOMPARE(sent.method, QByteArray("GET"));
        // Unlike sendRequest, this request is sent with a JSON Content-Type and without a bearer
        // token.
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
        QVERIFY(!sent.hasHeader("Authorization"));
    }

    void publicIpNetworkErrors_data()
    {
        QTest::addColumn<FakeHttpReply>("served");
        QTest::newRow("error status") << FakeHttpReply::json({{"ip", "1.1.1.1"}}, 500);
        QTest::newRow("dropped") << FakeHttpReply::dropped();
    }
    // A 500 status, even with a valid ip member, and a dropped connection must both give "2" with
    // a non-empty error text.
    void publicIpNetworkErrors()
    {
        QFETCH(FakeHttpReply, served);
        service.setReply("GET", "/json", served);
        qputenv("MARVESSA_PUBLIC_IP_URL", service.baseUrl().toUtf8());
        const ApiResult result = getPublicIP();
        QCOMPARE(result.size(), 2);
        QCOMPARE(result[0], QStringLiteral("2"));
        QVERIFY(!result[1].isEmpty());
        // The address from the error response must not leak through as the result text.
        QVERIFY(result[1] != QStringLiteral("1.1.1.1"));
    }

    // Nothing listens on the port once the probe closes, so the connection is refused and Qt's
    // error text comes back with word "2".
    void publicIpNothingListening()
    {
        // A port that was just free: bind, note it, close.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        qputenv("MARVESSA_PUBLIC_IP_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(port));
        QCOMPARE(getPublicIP(), ApiResult({"2", "Connection refused"}));
    }

private:
    // One service object serves every test; init and cleanup start and reset it around each one.
    FakeHttpService service;
};

// The GUI-less main still creates a QCoreApplication, which the network requests need for their
// event loop.
QTEST_GUILESS_MAIN(TestRequestDiscipline)
#include "tst_requestdiscipline.moc"
