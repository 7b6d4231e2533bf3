/*
 * Holds the demo backend's fixed tables and turns them into the values and JSON the demo service
 * answers with. Quorlin accounts live in a function-local static vector built on first use, so the
 * pointers findQuorlinAccount returns stay valid for the rest of the program, while the
 * OndrelLayer account is rebuilt on every call. Server rows become JSON records that all share one
 * client configuration, and the gateway tables are copied into vectors for the caller.
 */
#include "demodata.h"

#include <QJsonValue>

namespace demo {

namespace {

// One Quorlin server: its id, which the connection check looks up, its city name, and the country
// used as its group name.
struct ServerRow
{
    int id;
    const char *name;
    const char *country;
    const char *code; // ISO 3166-1 numeric, as the records carry it
};

// Several cities per country, ten countries, all with flags.
const ServerRow kServers[] = {
    {101, "New York", "United States", "840"},
    {102, "Los Angeles", "United States", "840"},
    {103, "Chicago", "United States", "840"},
    {104, "Dallas", "United States", "840"},
    {111, "London", "United Kingdom", "826"},
    {112, "Manchester", "United Kingdom", "826"},
    {113, "Edinburgh", "United Kingdom", "826"},
    {121, "Frankfurt", "Germany", "276"},
    {122, "Berlin", "Germany", "276"},
    {123, "Munich", "Germany", "276"},
    {131, "Paris", "France", "250"},
    {132, "Marseille", "France", "250"},
    {133, "Lyon", "France", "250"},
    {141, "Amsterdam", "Netherlands", "528"},
    {142, "Rotterdam", "Netherlands", "528"},
    {151, "Tokyo", "Japan", "392"},
    {152, "Osaka", "Japan", "392"},
    {161, "Singapore 1", "Singapore", "702"},
    {162, "Singapore 2", "Singapore", "702"},
    {171, "Toronto", "Canada", "124"},
    {172, "Montreal", "Canada", "124"},
    {173, "Vancouver", "Canada", "124"},
    {181, "Sydney", "Australia", "36"},
    {182, "Melbourne", "Australia", "36"},
    {191, "Dhaka", "Bangladesh", "50"},
    {192, "Chittagong", "Bangladesh", "50"},
    {193, "Sylhet", "Bangladesh", "50"},
    {201, "Zurich", "Switzerland", "756"},
    {202, "Geneva", "Switzerland", "756"},
    {203, "Lugano", "Switzerland", "756"},
};

// The one server the backend refuses, so the refusal box can be seen.
constexpr int kMaintenanceServer = 113;

// Ids and names only; installOndrelLayer gives each of them the same tunnel address and
// configuration template.
const Gateway kCompanyGateways[] = {
    {11, "Head Office"},
    {12, "Dhaka Branch"},
    {13, "London Office"},
    {14, "Staging Network"},
};

const Gateway kSharedGateways[] = {
    {21, "Shared Europe"},
    {22, "Shared Asia"},
    {23, "Shared Americas"},
};

} // namespace

const QVector<Account> &quorlinAccounts()
{
    static const QVector<Account> accounts = {
        {"demo", "demo1234", {}},
        {"expired", "expired1234", "Your subscription has expired"},
    };
    return accounts;
}

const Account *findQuorlinAccount(const QString &username, const QString &password)
{
    // Both name and password must match exactly; a refused account is still returned, and callers
    // check its refusal themselves.
    for (const Account &a : quorlinAccounts()) {
        if (a.username == username && a.password == password)
            return &a;
    }
    return nullptr;
}

Account ondrellayerAccount()
{
    return {"demo@ondrel.example", "demo1234", {}};
}

QVector<Account> tunnelAccounts()
{
    // The OndrelLayer account comes first, then each Quorlin account without a refusal: with the
    // current tables that is two accounts, the OndrelLayer one and "demo", while "expired" is left
    // out.
    QVector<Account> out{ondrellayerAccount()};
    for (const Account &a : quorlinAccounts()) {
        if (a.refusal.isEmpty())
            out.append(a);
    }
    return out;
}

QString quorlinToken() { return QStringLiteral("demo-bearer-token"); }
QString ondrellayerCompany() { return QStringLiteral("Ondrel Demo Corp"); }

QJsonArray quorlinServers(const QString &ovpn)
{
    QJsonArray out;
    // One record per row, thirty in all, each carrying the same ovpn text, so every city uses the
    // same client configuration.
    for (const ServerRow &row : kServers) {
        out.append(QJsonObject{
            {"id", row.id},
            {"name", QString::fromUtf8(row.name)},
            {"group_name", QString::fromUtf8(row.country)},
            {"country_code", QString::fromLatin1(row.code)},
            {"ovpn", ovpn},
        });
    }
    return out;
}

bool quorlinServerUsable(int id, QString *message)
{
    // `message` is written on every path, so it must not be null: id 101 gives true with "Server
    // is ready", 113 gives false with the maintenance text, and an id missing from the table, such
    // as 999, gives false with "Server not found".
    for (const ServerRow &row : kServers) {
        if (row.id != id)
            continue;
        if (id == kMaintenanceServer) {
            *message = QStringLiteral("This server is under maintenance, please choose another one");
            return false;
        }
        *message = QStringLiteral("Server is ready");
        return true;
    }
    *message = QStringLiteral("Server not found");
    return false;
}

QVector<Gateway> companyGateways()
{
    return {std::begin(kCompanyGateways), std::end(kCompanyGateways)};
}

QVector<Gateway> sharedGateways()
{
    return {std::begin(kSharedGateways), std::end(kSharedGateways)};
}

QJsonArray earlierDevices()
{
    return QJsonArray{
        QJsonObject{{"brand", "Dell"}, {"model", "Latitude 7490"}, {"os_name", "windows"},
                    {"os_version", "10"}, {"udid", "3f6c1a52-9d0e-4b7a-8c21-5e4f0a9b7d13"}},
        QJsonObject{{"brand", "Apple"}, {"model", "MacBook Pro"}, {"os_name", "macos"},
                    {"os_version", "14.2"}, {"udid", "c05e9b18-f3d2-4e67-9a41-28b6d7c1e3fa"}},
    };
}

} // namespace demo
