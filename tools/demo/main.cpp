// The demo service: every outside service of both programs, and a real
// OpenVPN server that every demo server and gateway points to. Run it inside
// a private network namespace (tools/demo/run.sh does).
//
//   demo_service [--port N] [--env-file PATH]
//
// --env-file receives the environment the programs need
// (MARVESSA_FIRESTORE_URL, MARVESSA_PUBLIC_IP_URL), written once everything
// is ready. SIGINT or SIGTERM stops the service and its OpenVPN server.

#include "demodata.h"
#include "demoservice.h"
#include "testvpnserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
}

// Quits the event loop on SIGINT/SIGTERM, from the loop itself.
void quitOnSignals(QCoreApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

// A gateway template is the server configuration with the address left to
// the client: "remote remoteIP remotePort"; the server address also names it.
QString gatewayTemplate(const QString &config)
{
    QString t = config;
    t.replace(QRegularExpression(QStringLiteral("^remote .*$"), QRegularExpression::MultilineOption),
              QStringLiteral("remote remoteIP remotePort\nsetenv GATEWAY_ADDRESS remoteServerIP"));
    return t;
}

QString shellQuote(const QString &text)
{
    QString q = text;
    q.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

void say(const QString &line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("demo_service"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local demo backend and OpenVPN server for Quorlin and OndrelLayer"));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("HTTP port (0: any free one)."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption envOption(QStringLiteral("env-file"),
                                       QStringLiteral("Where to write the programs' environment once ready."),
                                       QStringLiteral("path"));
    parser.addOption(portOption);
    parser.addOption(envOption);
    parser.process(app);

    const QString unmet = TestVpnServer::unmetRequirements();
    if (!unmet.isEmpty()) {
        say(QStringLiteral("demo service needs: ") + unmet);
        return 1;
    }

    // The tunnel server's hooks mark each open tunnel with a file here and
    // note the event; the IP lookup looks at the marks when asked.
    QTemporaryDir state;
    const QString tunnels = state.filePath(QStringLiteral("tunnels"));
    const QString events = state.filePath(QStringLiteral("events"));
    QDir().mkpath(tunnels);
    const QString mark = shellQuote(tunnels) + QStringLiteral("/\"$untrusted_ip-$untrusted_port\"");
    const QString note = QStringLiteral(" >> ") + shellQuote(events);

    TestVpnServer vpn(TestVpnServer::Tcp); // a closed tunnel is seen at once
    for (const demo::Account &account : demo::tunnelAccounts())
        vpn.addAccount(account.username, account.password);
    vpn.setClientHooks(QStringLiteral(": > %1; echo \"tunnel up: $common_name\"%2").arg(mark, note),
                       QStringLiteral("rm -f %1; echo \"tunnel down: $common_name\"%2").arg(mark, note));
    if (!vpn.start()) {
        say(QStringLiteral("OpenVPN server did not start: ") + vpn.errorString());
        return 1;
    }

    demo::DemoService service(
        [tunnels] { return !QDir(tunnels).isEmpty(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot); });
    const QString config = vpn.clientConfig();
    const demo::TunnelEndpoint endpoint{config, gatewayTemplate(config),
                                        QStringLiteral("127.0.0.1:%1").arg(vpn.port())};
    if (!service.start(quint16(parser.value(portOption).toUInt()), endpoint)) {
        say(QStringLiteral("demo service could not listen on port ") + parser.value(portOption));
        return 1;
    }

    // Pass the tunnel server's events on to our own output.
    QTimer relay;
    qint64 relayed = 0;
    QObject::connect(&relay, &QTimer::timeout, [&] {
        QFile file(events);
        if (!file.open(QIODevice::ReadOnly) || !file.seek(relayed))
            return;
        const QByteArray more = file.readAll();
        relayed += more.size();
        if (!more.isEmpty()) {
            std::fwrite(more.constData(), 1, size_t(more.size()), stdout);
            std::fflush(stdout);
        }
    });
    relay.start(200);

    say(QStringLiteral("Demo service on %1, OpenVPN server on 127.0.0.1:%2 (tcp)").arg(service.baseUrl()).arg(vpn.port()));
    say(QStringLiteral("Accounts (passwords in the README): Quorlin %1, OndrelLayer %2")
            .arg(demo::quorlinAccounts().first().username, demo::ondrellayerAccount().username));

    const QString environment = QStringLiteral("MARVESSA_FIRESTORE_URL=%1\nMARVESSA_PUBLIC_IP_URL=%1\n").arg(service.baseUrl());
    if (parser.isSet(envOption)) {
        QSaveFile file(parser.value(envOption));
        if (!file.open(QIODevice::WriteOnly) || file.write(environment.toUtf8()) < 0 || !file.commit()) {
            say(QStringLiteral("cannot write ") + parser.value(envOption));
            return 1;
        }
    } else {
        say(environment.trimmed());
    }

    quitOnSignals(app);
    const int code = app.exec();
    say(QStringLiteral("Demo service stopping"));
    return code;
}
