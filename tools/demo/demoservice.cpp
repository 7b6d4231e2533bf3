/*
 * Serves every outside endpoint of the demo from one FakeHttpService. start() binds the listener
 * first, because every link and host handed to clients is built from baseUrl(), then installs the
 * Quorlin routes, the OndrelLayer backend with its devices route, and the shared web pages.
 * Handlers are lambdas that capture what they need by value at install time, such as the server
 * list and the account dates; the account-info route instead captures the service, to ask
 * m_openTunnels for the live tunnel count on each request.
 */
#include "demoservice.h"

#include "demodata.h"
#include "fakeondrellayerservice.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QUrlQuery>

namespace demo {

namespace {

// Read as the clients write it (QUrlQuery, so "+" stays "+").
QString formValue(const FakeHttpRequest &request, const QString &key)
{
    // An absent key yields an empty string, which no account matches.
    return QUrlQuery(QString::fromUtf8(request.body)).queryItemValue(key, QUrl::FullyDecoded);
}

bool bearerOk(const FakeHttpRequest &request)
{
    // Only an exact "Bearer " followed by quorlinToken() passes; any other or missing header
    // fails.
    return request.header("Authorization") == "Bearer " + quorlinToken().toLatin1();
}

// The name of the status field differs by route: the account routes pass "status", the server list
// passes "result".
FakeHttpReply unauthorised(const char *statusKey)
{
    return FakeHttpReply::json({{statusKey, "error"}, {"message", "Unauthorized"}}, 401);
}

const char *const kWebPages[] = {"website", "whatsapp", "telegram", "faq", "policy", "reset", "change-password"};

// For a base URL B and "faq" this gives B + "/web/faq", the path installCommon serves.
QString webPage(const QString &base, const char *page)
{
    return base + "/web/" + QLatin1String(page);
}

} // namespace

DemoService::DemoService(std::function<int()> openTunnels)
    : m_openTunnels(std::move(openTunnels))
{
}

DemoService::~DemoService()
{
    // The OndrelLayer routes hold a reference to the server: drop them first.
    m_ondrellayer.reset();
    m_http.stop();
}

bool DemoService::start(const QByteArray &address, quint16 port, const TunnelEndpoint &tunnel)
{
    // If listening fails, no route is installed and false is returned.
    if (!m_http.start(port, address))
        return false;
    installQuorlin(tunnel);
    installOndrelLayer(tunnel);
    installCommon();
    return true;
}

QString DemoService::baseUrl() const
{
    return m_http.baseUrl();
}

QByteArray DemoService::quorlinBootstrapPath()
{
    // The two macros are pasted in as string literals at compile time, so both must expand to
    // literals.
    return QByteArrayLiteral("/v1/projects/" QUORLIN_FIRESTORE_PROJECT
                             "/databases/(default)/documents/Data/" QUORLIN_FIRESTORE_DOCUMENT);
}

void DemoService::installQuorlin(const TunnelEndpoint &tunnel)
{
    const QString base = baseUrl();
    const QString host = base + "/quorlin/api";
    // The bootstrap document points Host at this service's own /quorlin/api, the prefix of every
    // Quorlin route installed below, so clients that read it come back here.
    m_http.setReply("GET", quorlinBootstrapPath(),
                    FakeHttpReply::raw(FakeHttpService::firestoreDocument(
                        {{"Host", host},
                         {"Token", quorlinToken()},
                         {"Website", webPage(base, "website")},
                         {"WhatsApp", webPage(base, "whatsapp")},
                         {"Telegram", webPage(base, "telegram")}},
                        QStringLiteral("projects/" QUORLIN_FIRESTORE_PROJECT
                                       "/databases/(default)/documents/Data/" QUORLIN_FIRESTORE_DOCUMENT))));

    // Dates are fixed once per install: created 30 days ago and expiring in 335 days, 365 days
    // apart in all, to match the reported "12 Months".
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 created = now - 30 * 86400;
    const qint64 expires = now + 335 * 86400;

    // Checks run in order: a bad token gives 401, unknown credentials 401, and a refused account
    // such as "expired" gets its refusal text with no status argument passed.
    m_http.setHandler("POST", "/quorlin/api/accounts/login", [expires](const FakeHttpRequest &r) {
        if (!bearerOk(r))
            return unauthorised("status");
        const Account *a = findQuorlinAccount(formValue(r, "username"), formValue(r, "password"));
        if (!a)
            return FakeHttpReply::json({{"status", "error"}, {"message", "Invalid username or password"}}, 401);
        if (!a->refusal.isEmpty())
            return FakeHttpReply::json({{"status", "error"}, {"message", a->refusal}});
        return FakeHttpReply::json({{"status", "success"},
                                    {"message", "Login successful"},
                                    {"data", QJsonObject{{"duration", "12 Months"},
                                                         {"expiration_date", expires},
                                                         {"max_device", 5},
                                                         {"status", "active"},
                                                         {"is_trial", false}}}});
    });

    // Unlike login, this route answers a refused account too and marks it "expired";
    // active_connection calls m_openTunnels on each request, which is why the handler captures the
    // service.
    m_http.setHandler("POST", "/quorlin/api/accounts/info", [this, created, expires](const FakeHttpRequest &r) {
        if (!bearerOk(r))
            return unauthorised("status");
        const Account *a = findQuorlinAccount(formValue(r, "username"), formValue(r, "password"));
        if (!a)
            return FakeHttpReply::json({{"status", "error"}, {"message", "Invalid username or password"}}, 401);
        return FakeHttpReply::json({{"status", "success"},
                                    {"message", "Account info"},
                                    {"data", QJsonObject{{"username", a->username},
                                                         {"password", a->password},
                                                         {"status", a->refusal.isEmpty() ? "active" : "expired"},
                                                         {"creation_date", created},
                                                         {"expiration_date", expires},
                                                         {"max_device", 5},
                                                         {"active_connection", m_openTunnels()}}}});
    });

    // Built once from the tunnel configuration and copied into the handler, so every list request
    // returns the same thirty records.
    const QJsonArray servers = quorlinServers(tunnel.quorlinConfig);
    m_http.setHandler("GET", "/quorlin/api/servers/list", [servers](const FakeHttpRequest &r) {
        if (!bearerOk(r))
            return unauthorised("result");
        return FakeHttpReply::json(
            {{"result", "success"}, {"message", "Server list"}, {"data", QJsonObject{{"Servers", servers}}}});
    });

    m_http.setHandler("POST", "/quorlin/api/servers/connection", [](const FakeHttpRequest &r) {
        if (!bearerOk(r))
            return unauthorised("status");
        const Account *a = findQuorlinAccount(formValue(r, "username"), formValue(r, "password"));
        // Unknown and refused accounts are treated alike with 403. A server_id that is not a
        // number becomes 0 and so reads as not found; 113 gives an error status with the
        // maintenance message.
        if (!a || !a->refusal.isEmpty())
            return FakeHttpReply::json({{"status", "error"}, {"message", "Please log in again"}}, 403);
        QString message;
        const bool usable = quorlinServerUsable(formValue(r, "server_id").toInt(), &message);
        return FakeHttpReply::json({{"status", usable ? "success" : "error"}, {"message", message}});
    });
}

void DemoService::installOndrelLayer(const TunnelEndpoint &tunnel)
{
    const QString base = baseUrl();
    // Built on the same HTTP server; the bootstrap links below point at the pages installCommon
    // serves.
    m_ondrellayer = std::make_unique<FakeOndrelLayerService>(m_http);
    const QPair<const char *, const char *> links[] = {
        {"ResetURL", "reset"}, {"ChangePassURL", "change-password"}, {"FaqURL", "faq"},
        {"PolicyURL", "policy"}, {"WebsiteURL", "website"},
    };
    for (const auto &link : links)
        m_ondrellayer->setBootstrapField(link.first, webPage(base, link.second));
    m_ondrellayer->setBootstrapField("Email", "support@ondrel.example");

    FakeOndrelLayerAccount account;
    account.email = ondrellayerAccount().username;
    account.password = ondrellayerAccount().password;
    account.companyName = ondrellayerCompany();
    account.userType = 2;
    // Every company and shared gateway, seven in all, gets the same host:port and configuration
    // template, so each choice leads to the same tunnel endpoint.
    for (const Gateway &g : companyGateways())
        account.companyGateways.append(FakeOndrelLayerService::gateway(
            g.id, QString::fromUtf8(g.name), tunnel.gatewayHostPort, tunnel.gatewayTemplate));
    for (const Gateway &g : sharedGateways())
        account.sharedGateways.append(FakeOndrelLayerService::gateway(
            g.id, QString::fromUtf8(g.name), tunnel.gatewayHostPort, tunnel.gatewayTemplate));
    m_ondrellayer->addAccount(account);

    // The account's earlier devices come before the ones its logins registered.
    FakeOndrelLayerService *backend = m_ondrellayer.get();
    m_http.setHandler("POST", FakeOndrelLayerService::devicesPath, [backend](const FakeHttpRequest &r) {
        const Account a = ondrellayerAccount();
        // This route reads the password from the "pass" field; a mismatch answers response_code 2,
        // a match answers 1 with the two fixed devices followed by those the backend recorded for
        // the account.
        if (formValue(r, "username") != a.username || formValue(r, "pass") != a.password)
            return FakeHttpReply::json({{"response_code", 2}, {"message", "Invalid email or password"}});
        QJsonArray list = earlierDevices();
        for (const QJsonValue &d : backend->devices(a.username))
            list.append(d);
        return FakeHttpReply::json({{"response_code", 1}, {"message", "Devices found"}, {"data", list}});
    });
}

void DemoService::installCommon()
{
    for (const char *page : kWebPages) {
        const QString html = QStringLiteral("<!doctype html><title>%1</title><h1>Demo %1 page</h1>"
                                            "<p>Served by the local demo service.</p>")
                                 .arg(QLatin1String(page));
        // Each page is plain HTML with its name as title, served at the /web/ path that webPage
        // links point to.
        m_http.setReply("GET", "/web/" + QByteArray(page), FakeHttpReply::raw(html.toUtf8(), 200, "text/html"));
    }
}

} // namespace demo
