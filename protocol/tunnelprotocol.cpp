/*
 * Encodes and decodes the JSON messages exchanged with the tunnel service, one per line. Each
 * builder fills a QJsonObject and passes it to line(), which serializes it compactly and appends a
 * newline, so a message never spans lines. parse() turns one received line back into an object.
 * Refusal values travel as names, mapped both ways through a single table.
 */
#include "tunnelprotocol.h"

#include <QJsonDocument>

namespace TunnelProtocol {

namespace {

struct RefusalName
{
    Refusal refusal;
    const char *name;
};

// One row per refusal except None. refusalName and refusalFromName both scan this table, so a
// Refusal without a row is sent as an empty name and read back as None.
const RefusalName kRefusals[] = {
    {Refusal::Caller, "caller"},
    {Refusal::Request, "request"},
    {Refusal::Management, "management"},
    {Refusal::Option, "option"},
    {Refusal::Limit, "limit"},
    {Refusal::Routes, "routes"},
};

} // namespace

QString defaultSocketPath()
{
    return QStringLiteral("/run/marvessa-vpn-service.socket");
}

QString socketPath()
{
    const QString path = qEnvironmentVariable("MARVESSA_TUNNEL_SOCKET");
    // An empty variable counts as unset.
    return path.isEmpty() ? defaultSocketPath() : path;
}

QString refusalName(Refusal refusal)
{
    for (const RefusalName &entry : kRefusals) {
        if (entry.refusal == refusal)
            return QLatin1String(entry.name);
    }
    return QString();
}

Refusal refusalFromName(const QString &name)
{
    for (const RefusalName &entry : kRefusals) {
        if (name == QLatin1String(entry.name))
            return entry.refusal;
    }
    return Refusal::None;
}

QByteArray line(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QJsonObject parse(const QByteArray &line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line);
    return document.isObject() ? document.object() : QJsonObject();
}

QByteArray request(const QString &config, const QString &managementPath)
{
    return line({{QStringLiteral("config"), config}, {QStringLiteral("management"), managementPath}});
}

QByteArray stop(bool switching)
{
    if (switching)
        return line({{QStringLiteral("stop"), true}, {QStringLiteral("switching"), true}});
    return line({{QStringLiteral("stop"), true}});
}

QByteArray refused(Refusal refusal, const QString &detail)
{
    return line({{QStringLiteral("refused"), refusalName(refusal)}, {QStringLiteral("detail"), detail}});
}

QByteArray started(qint64 pid)
{
    // The pid travels as a JSON number, held as a double.
    return line({{QStringLiteral("pid"), double(pid)}});
}

QByteArray output(const QString &text)
{
    return line({{QStringLiteral("output"), text}});
}

QByteArray ready()
{
    return line({{QStringLiteral("ready"), true}});
}

QByteArray exited(int code)
{
    return line({{QStringLiteral("exit"), code}});
}

QByteArray failed(const QString &error)
{
    return line({{QStringLiteral("failed"), error}});
}

} // namespace TunnelProtocol
