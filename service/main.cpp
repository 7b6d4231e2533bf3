// The tunnel service: starts OpenVPN as root for programs that run as their
// user. Started by systemd through its socket unit, or directly:
//
//   marvessa-vpn-service [--socket PATH] [--group NAME|GID] [--runtime-dir PATH] [--state-dir PATH]
//                        [--max-connections N] [--max-connections-per-user N]
//                        [--max-tunnels N] [--max-unfinished-kib N]
//                        [--max-output-kib N] [--max-restarts-per-minute N]
#include "changejournal.h"
#include "firewallblock.h"
#include "openvpnchild.h"
#include "quitonsignals.h"
#include "tunnelprotocol.h"
#include "tunnelservice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

// OpenVPN's goodbye to its server, then the DNS and route tools; below the
// unit's TimeoutStopSec.
constexpr int kStopAllDeadlineMs = OpenVpnChild::kStopGraceMs + 4000;

// The caps, each with its option; the defaults are ServiceLimits'.
struct LimitOption
{
    const char *name;
    const char *description;
    qint64 ServiceLimits::*field;
    qint64 unit; // of the option's value, in the field
};

const LimitOption kLimitOptions[] = {
    {"max-connections", "Open connections at most.", &ServiceLimits::connections, 1},
    {"max-connections-per-user", "Open connections of one user at most.", &ServiceLimits::connectionsPerUser, 1},
    {"max-tunnels", "OpenVPN processes at most (one per user).", &ServiceLimits::tunnels, 1},
    {"max-unfinished-kib", "Unfinished requests of all callers together at most.", &ServiceLimits::unfinishedBytes,
     1024},
    {"max-output-kib", "Output a caller has not read at most; past it, its tunnel ends.", &ServiceLimits::outputBytes,
     1024},
    {"max-restarts-per-minute", "Restarts of one OpenVPN within a minute; past it, the tunnel ends.",
     &ServiceLimits::restartsPerMinute, 1},
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("marvessa-vpn-service"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Starts OpenVPN for Quorlin and OndrelLayer"));
    parser.addHelpOption();
    const QCommandLineOption socketOption(QStringLiteral("socket"),
                                          QStringLiteral("Unix socket to listen on when systemd passes none."),
                                          QStringLiteral("path"), TunnelProtocol::defaultSocketPath());
    const QCommandLineOption groupOption(QStringLiteral("group"),
                                         QStringLiteral("Group whose members may start tunnels (name or gid)."),
                                         QStringLiteral("group"), QStringLiteral("netdev"));
    const QCommandLineOption runtimeOption(QStringLiteral("runtime-dir"),
                                           QStringLiteral("Private folder for the configurations."),
                                           QStringLiteral("path"), QStringLiteral("/run/marvessa-vpn-service"));
    const QCommandLineOption stateOption(QStringLiteral("state-dir"),
                                         QStringLiteral("Journal of what tunnels change, kept across restarts."),
                                         QStringLiteral("path"),
                                         qEnvironmentVariable("MARVESSA_STATE_DIR", QStringLiteral("/var/lib/marvessa-vpn-service")));
    parser.addOptions({socketOption, groupOption, runtimeOption, stateOption});
    ServiceLimits limits;
    QList<QCommandLineOption> limitOptions;
    for (const LimitOption &limit : kLimitOptions) {
        limitOptions.append(QCommandLineOption(QLatin1String(limit.name), QLatin1String(limit.description),
                                               QStringLiteral("n"), QString::number(limits.*limit.field / limit.unit)));
        parser.addOption(limitOptions.last());
    }
    parser.process(app);
    for (int i = 0; i < limitOptions.size(); ++i) {
        bool ok = false;
        const qint64 value = parser.value(limitOptions.at(i)).toLongLong(&ok);
        if (!ok || value < 1) {
            qCritical().noquote() << "Bad Limit:" << kLimitOptions[i].name;
            return 1;
        }
        limits.*kLimitOptions[i].field = value * kLimitOptions[i].unit;
    }

    ServiceSettings settings;
    settings.openvpn = QCoreApplication::applicationDirPath() + QStringLiteral("/openvpn");
    settings.groupName = parser.value(groupOption);
    if (!CallerCheck::resolveGroup(settings.groupName, &settings.group)) {
        qCritical().noquote() << "Unknown Group:" << settings.groupName;
        return 1;
    }
    settings.runtimeDir = parser.value(runtimeOption);
    if (!QDir().mkpath(settings.runtimeDir) || ::chmod(QFile::encodeName(settings.runtimeDir).constData(), 0700) != 0) {
        qCritical().noquote() << "Runtime Folder Error:" << settings.runtimeDir;
        return 1;
    }

    settings.stateDir = parser.value(stateOption);
    if (!QDir().mkpath(settings.stateDir) || ::chmod(QFile::encodeName(settings.stateDir).constData(), 0700) != 0) {
        qCritical().noquote() << "State Folder Error:" << settings.stateDir;
        return 1;
    }
    // What an earlier run left on the machine (it was killed, or the machine
    // went down with a tunnel up) goes before anyone is served.
    if (const int undone = netconfig::ChangeJournal::recover(settings.stateDir))
        qInfo().noquote() << "Journal Recovered:" << undone << "tunnels of an earlier run undone";
    // No tunnel of ours runs yet: a block still there is an earlier run's.
    netconfig::FirewallBlock::instance().removeTable();

    ::umask(077);
    TunnelService service(settings, limits);
    // Every tunnel ends in parallel, well within the unit's stop timeout, and
    // the service exits once routes and DNS are back.
    quitOnSignals(app, [&service] {
        qInfo() << "Service Stopping";
        service.stopAll(kStopAllDeadlineMs, [] {
            // A block kept for a caller to hear of its tunnel's end goes with us.
            netconfig::FirewallBlock::instance().removeTable();
            QCoreApplication::quit();
        });
    });
    if (!service.adoptSystemdSocket() && !service.listen(parser.value(socketOption))) {
        qCritical().noquote() << "Service Listener Error:" << service.errorString();
        return 1;
    }
    qInfo().noquote() << "Service Ready: group" << settings.groupName;
    return app.exec();
}
