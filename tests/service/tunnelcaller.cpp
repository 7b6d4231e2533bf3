// A small caller of the tunnel service for the tests, run as an unprivileged
// user with setpriv. It listens on a management socket in its private folder,
// asks the service for a tunnel and answers OpenVPN's hold and password
// queries. Everything it learns goes to stdout, one event a line:
//   PID n | PEER ok|wrong n | CONNECTED | READY | OUTPUT line | REFUSED kind detail | UNAVAILABLE text | EXIT n
// A line "stop" on stdin asks the service to end OpenVPN ("switch": to start
// another tunnel at once); "say TEXT" sends
// TEXT as a command over the management connection. A hold is released after
// the pause OpenVPN names, as the programs do; --eager releases every hold at
// once, as a caller would that wants OpenVPN to restart without pause.
//
//   tunnel_caller --service S --folder DIR --config FILE [--management PATH] [--user NAME] [--eager]
//   tunnel_caller --probe PATH      (REACHED or DENIED: can we open that socket?)
//   tunnel_caller --service S --hold N        (N connections, each with half a request, kept open:
//                                              HELD n REFUSED m once the service has answered)
//   tunnel_caller --service S --malformed N   (N malformed requests, one after another: MALFORMED n)
// --pad-management N makes the management path N characters longer.
#include "tunnelserviceclient.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <vector>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void say(const QString &line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

pid_t peerPid(QLocalSocket *socket)
{
    struct ucred cred {};
    socklen_t length = sizeof cred;
    return ::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 ? cred.pid : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption serviceOption(QStringLiteral("service"), QString(), QStringLiteral("path"));
    const QCommandLineOption folderOption(QStringLiteral("folder"), QString(), QStringLiteral("path"));
    const QCommandLineOption configOption(QStringLiteral("config"), QString(), QStringLiteral("path"));
    const QCommandLineOption managementOption(QStringLiteral("management"), QString(), QStringLiteral("path"));
    const QCommandLineOption probeOption(QStringLiteral("probe"), QString(), QStringLiteral("path"));
    const QCommandLineOption userOption(QStringLiteral("user"), QString(), QStringLiteral("name"), QStringLiteral("alice"));
    const QCommandLineOption eagerOption(QStringLiteral("eager"));
    const QCommandLineOption holdOption(QStringLiteral("hold"), QString(), QStringLiteral("n"));
    const QCommandLineOption malformedOption(QStringLiteral("malformed"), QString(), QStringLiteral("n"));
    const QCommandLineOption padOption(QStringLiteral("pad-management"), QString(), QStringLiteral("n"));
    parser.addOptions({serviceOption, folderOption, configOption, managementOption, probeOption, userOption, eagerOption,
                       holdOption, malformedOption, padOption});
    parser.process(app);

    if (parser.isSet(holdOption)) {
        // Half-sent requests: the service keeps each connection until its
        // request timeout, or refuses it at the door.
        std::vector<std::unique_ptr<QLocalSocket>> held;
        for (int i = 0; i < parser.value(holdOption).toInt(); ++i) {
            held.push_back(std::make_unique<QLocalSocket>());
            held.back()->connectToServer(parser.value(serviceOption));
            if (held.back()->waitForConnected(2000))
                held.back()->write("{\"config\":");
            held.back()->waitForBytesWritten(1000);
        }
        // Refused: answered "limit", or closed (a refusal the service no
        // longer waits to be read may be lost to our late write).
        int refused = 0;
        for (const auto &socket : held) {
            socket->waitForReadyRead(300);
            if (socket->readAll().contains("\"limit\"") || socket->state() != QLocalSocket::ConnectedState)
                ++refused;
        }
        say(QStringLiteral("HELD %1 REFUSED %2").arg(int(held.size()) - refused).arg(refused));
        return app.exec(); // until killed
    }
    if (parser.isSet(malformedOption)) {
        int answered = 0;
        for (int i = 0; i < parser.value(malformedOption).toInt(); ++i) {
            QLocalSocket socket;
            socket.connectToServer(parser.value(serviceOption));
            if (!socket.waitForConnected(2000))
                continue;
            socket.write("{}\n");
            while (socket.state() == QLocalSocket::ConnectedState && !socket.canReadLine() && socket.waitForReadyRead(2000)) {
            }
            if (socket.canReadLine())
                ++answered;
        }
        say(QStringLiteral("MALFORMED %1").arg(answered));
        return 0;
    }

    if (parser.isSet(probeOption)) {
        QLocalSocket socket;
        socket.connectToServer(parser.value(probeOption));
        say(socket.waitForConnected(2000) ? QStringLiteral("REACHED") : QStringLiteral("DENIED"));
        return 0;
    }

    const QString folder = parser.value(folderOption);
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QLocalServer management;
    const QString own = QDir(folder).filePath(QStringLiteral("management"));
    QLocalServer::removeServer(own);
    if (!management.listen(own)) {
        say(QStringLiteral("UNAVAILABLE management listener: ") + management.errorString());
        return 1;
    }
    QFile configFile(parser.value(configOption));
    if (!configFile.open(QIODevice::ReadOnly)) {
        say(QStringLiteral("UNAVAILABLE no config"));
        return 1;
    }

    qint64 openvpnPid = -1;
    // OpenVPN may connect before the service's word of its pid has arrived:
    // the peer is judged once both are known.
    pid_t managementPeer = -1;
    auto judgePeer = [&] {
        if (openvpnPid < 0 || managementPeer < 0)
            return;
        say(managementPeer == openvpnPid ? QStringLiteral("PEER ok") : QStringLiteral("PEER wrong %1").arg(managementPeer));
    };
    TunnelServiceClient client;
    QObject::connect(&client, &TunnelServiceClient::started, [&](qint64 pid) {
        openvpnPid = pid;
        say(QStringLiteral("PID %1").arg(pid));
        judgePeer();
    });
    // The service's word that the tunnel's network (DNS, IPv6 guard) is in place.
    QObject::connect(&client, &TunnelServiceClient::ready, [] { say(QStringLiteral("READY")); });
    QObject::connect(&client, &TunnelServiceClient::refused, [&](TunnelProtocol::Refusal refusal, const QString &detail) {
        say(QStringLiteral("REFUSED %1 %2").arg(TunnelProtocol::refusalName(refusal), detail));
        // A tunnel refused once started still ends: EXIT follows.
        if (openvpnPid < 0)
            app.exit(0);
    });
    QObject::connect(&client, &TunnelServiceClient::unavailable, [&](const QString &error) {
        say(QStringLiteral("UNAVAILABLE ") + error);
        app.exit(0);
    });
    QObject::connect(&client, &TunnelServiceClient::ready, [] { say(QStringLiteral("READY")); });
    QObject::connect(&client, &TunnelServiceClient::outputLine,
                     [](const QString &line) { say(QStringLiteral("OUTPUT ") + line); });
    QObject::connect(&client, &TunnelServiceClient::finished, [&](int code) {
        say(QStringLiteral("EXIT %1").arg(code));
        app.exit(0);
    });
    QPointer<QLocalSocket> openvpn;
    QObject::connect(&management, &QLocalServer::newConnection, [&] {
        QLocalSocket *socket = management.nextPendingConnection();
        openvpn = socket;
        managementPeer = peerPid(socket);
        judgePeer();
        const QByteArray user = parser.value(userOption).toUtf8();
        const bool eager = parser.isSet(eagerOption);
        QObject::connect(socket, &QLocalSocket::readyRead, [socket, user, eager] {
            while (socket->canReadLine()) {
                const QByteArray line = socket->readLine().trimmed();
                // OpenVPN holds again after each restart and names the pause
                // it wanted: released after it, as the programs do, or at once
                // with --eager.
                if (line.startsWith(">HOLD:")) {
                    const int pause = eager ? 0 : line.mid(line.lastIndexOf(':') + 1).toInt();
                    QPointer<QLocalSocket> held(socket);
                    QTimer::singleShot(pause * 1000, [held] {
                        if (held)
                            held->write("hold release\n");
                    });
                }
                else if (line == ">PASSWORD:Need 'Auth' username/password")
                    socket->write("username Auth \"" + user + "\"\npassword Auth \"s3cret\"\n");
                // ERROR when a route could not be added, as with a second tunnel.
                else if (line.startsWith(">STATE:") && line.contains(",CONNECTED,"))
                    say(QStringLiteral("CONNECTED"));
            }
        });
        socket->write("state on\nhold release\n");
    });
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray typed;
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char buffer[512];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            commands.setEnabled(false);
            return;
        }
        typed += QByteArray(buffer, int(n));
        int end;
        while ((end = typed.indexOf('\n')) >= 0) {
            const QByteArray command = typed.left(end).trimmed();
            typed.remove(0, end + 1);
            if (command == "stop")
                client.stop();
            else if (command == "switch")
                client.stop(true);
            else if (command.startsWith("say ") && openvpn)
                openvpn->write(command.mid(4) + '\n');
        }
    });
    const QString path = (parser.isSet(managementOption) ? parser.value(managementOption) : own)
                         + QString(parser.value(padOption).toInt(), QLatin1Char('x'));
    client.start(QString::fromUtf8(configFile.readAll()), path, parser.value(serviceOption));
    return app.exec();
}
