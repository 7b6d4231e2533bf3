#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The conversation between a program and the tunnel service, one JSON object
// a line. The program sends one request; the service answers with a refusal,
// or with OpenVPN's pid, its output lines, "ready" each time the tunnel is
// complete with its DNS in place, and finally its exit code.
//
//   program -> service   {"config": "...", "management": "/run/user/1000/.../management"}
//   service -> program   {"refused": "caller"|"request"|"management"|"option"|"limit", "detail": "..."}
//                        {"refused": "routes", "detail": "..."}  (after "pid": the tunnel's routes overlap
//                                     another tunnel's or could not be added; OpenVPN ends, "exit" follows)
//                        {"pid": 1234}   {"output": "..."}   {"ready": true}   {"exit": 0}
//                        {"failed": "..."}  (the service runs, OpenVPN could not be started)
//   program -> service   {"stop": true}  (later: end OpenVPN; "exit" follows once it has ended)
//                        {"stop": true, "switching": true}  (the same, and another tunnel follows at once:
//                        the firewall block stays until it is up, 10 s at most)
//
// The service also ends OpenVPN when the program's connection closes.
namespace TunnelProtocol {

// Where the installed service listens; MARVESSA_TUNNEL_SOCKET overrides it.
QString socketPath();
QString defaultSocketPath();

// A request or reply above this size is refused: nobody may make the
// service buffer without bound.
constexpr int kMaxLineBytes = 1 << 20;

// Limit: the caller's tunnel already runs, or the service is at one of its caps.
// Routes: the tunnel was ended, its routes clash with another tunnel's.
enum class Refusal { None, Caller, Request, Management, Option, Limit, Routes };
QString refusalName(Refusal refusal);
Refusal refusalFromName(const QString &name);

QByteArray line(const QJsonObject &object);
// An empty object when the line is not one JSON object.
QJsonObject parse(const QByteArray &line);

QByteArray request(const QString &config, const QString &managementPath);
QByteArray stop(bool switching = false);
QByteArray refused(Refusal refusal, const QString &detail);
QByteArray started(qint64 pid);
QByteArray output(const QString &text);
QByteArray ready();
QByteArray exited(int code);
QByteArray failed(const QString &error);

} // namespace TunnelProtocol
