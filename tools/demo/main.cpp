// The demo service: the network lab (a home link, an internet side with a
// real OpenVPN server, NAT and two resolvers, and a web side with the address
// echo), and every outside service of both programs on the web side. Run it
// inside private network, PID and mount namespaces (tools/demo/run.sh does);
// the programs then run beside it, on the lab's client side.
//
//   demo_service [--port N] [--env-file PATH]
//
// --env-file receives the environment the programs need
// (MARVESSA_FIRESTORE_URL, MARVESSA_PUBLIC_IP_URL), written once everything
// is ready. It reports what the echo sees and which resolver the system uses.
// SIGINT or SIGTERM stops the service, its OpenVPN server and the lab.

#include "demodata.h"
#include "demoservice.h"
#include "networklab.h"
#include "testvpnserver.h"

#include <QCommandLineParser>
#include <QCoreApplication>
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
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("HTTP port on the web side (0: any free one)."),
                                        QStringLiteral("port"), QStringLiteral("80"));
    const QCommandLineOption envOption(QStringLiteral("env-file"),
                                       QStringLiteral("Where to write the programs' environment once ready."),
                                       QStringLiteral("path"));
    parser.addOption(portOption);
    parser.addOption(envOption);
    parser.process(app);

    NetworkLab lab;
    if (!lab.start()) {
        say(QStringLiteral("demo service needs: ") + lab.errorString());
        return 1;
    }

    // The tunnel server's hooks note each tunnel going up and down.
    QTemporaryDir state;
    const QString events = state.filePath(QStringLiteral("events"));
    const QString note = QStringLiteral(" >> ") + shellQuote(events);
    const auto eventLog = [events] {
        QFile file(events);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    TestVpnServer vpn(lab, TestVpnServer::Tcp); // a closed tunnel is seen at once
    for (const demo::Account &account : demo::tunnelAccounts())
        vpn.addAccount(account.username, account.password);
    vpn.setClientHooks(QStringLiteral("echo \"tunnel up: $common_name\"%1").arg(note),
                       QStringLiteral("echo \"tunnel down: $common_name\"%1").arg(note));
    if (!vpn.start()) {
        say(QStringLiteral("OpenVPN server did not start: ") + vpn.errorString());
        return 1;
    }

    demo::DemoService service([eventLog] {
        const QByteArray log = eventLog();
        return log.count("tunnel up: ") - log.count("tunnel down: ");
    });
    const QString config = vpn.clientConfig();
    const demo::TunnelEndpoint endpoint{
        config, gatewayTemplate(config), QStringLiteral("%1:%2").arg(NetworkLab::vpnServerAddress()).arg(vpn.port())};
    bool listening = false;
    lab.runOn(NetworkLab::Web, [&] {
        listening = service.start(NetworkLab::servicesAddress().toLatin1(),
                                  quint16(parser.value(portOption).toUInt()), endpoint);
    });
    if (!listening) {
        say(QStringLiteral("demo service could not listen on port ") + parser.value(portOption));
        return 1;
    }

    // Tell what a person cannot see on the screen: the tunnel server's events,
    // where the echo saw each address lookup come from, and which resolver
    // the system's lookups go to.
    QTimer relay;
    qint64 relayed = 0;
    int echoed = 0;
    QByteArray resolvConf;
    QObject::connect(&relay, &QTimer::timeout, [&] {
        const QByteArray more = eventLog().mid(int(relayed));
        relayed += more.size();
        if (!more.isEmpty()) {
            std::fwrite(more.constData(), 1, size_t(more.size()), stdout);
            std::fflush(stdout);
        }
        const QVector<FakeHttpRequest> asked = lab.echo().requests();
        for (; echoed < asked.size(); ++echoed)
            say(QStringLiteral("address echo: a lookup came from %1")
                    .arg(QString::fromLatin1(asked.at(echoed).remoteAddress)));
        if (NetworkLab::resolvConf() != resolvConf) {
            resolvConf = NetworkLab::resolvConf();
            const QString answer = NetworkLab::resolve(NetworkLab::testName());
            const QString by = answer == NetworkLab::vpnAnswer()    ? QStringLiteral("the VPN server's resolver")
                               : answer == NetworkLab::homeAnswer() ? QStringLiteral("the home resolver")
                                                                    : QStringLiteral("no resolver");
            const QStringList servers =
                QString::fromLatin1(resolvConf).split(QLatin1Char('\n')).filter(QStringLiteral("nameserver"));
            say(QStringLiteral("system resolver: %1; %2 is %3, answered by %4")
                    .arg(servers.join(QStringLiteral(", ")), NetworkLab::testName(),
                         answer.isEmpty() ? QStringLiteral("unknown") : answer, by));
        }
    });
    relay.start(200);

    say(QStringLiteral("Demo service on %1, OpenVPN server on %2:%3 (tcp); this computer's home address is %4")
            .arg(service.baseUrl(), NetworkLab::vpnServerAddress())
            .arg(vpn.port())
            .arg(NetworkLab::homeAddress()));
    say(QStringLiteral("Accounts (passwords in the README): Quorlin %1, OndrelLayer %2")
            .arg(demo::quorlinAccounts().first().username, demo::ondrellayerAccount().username));

    const QString environment = QStringLiteral("MARVESSA_FIRESTORE_URL=%1\nMARVESSA_PUBLIC_IP_URL=%2\n")
                                    .arg(service.baseUrl(), NetworkLab::echoUrl());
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
