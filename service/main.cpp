// The tunnel service: starts OpenVPN as root for programs that run as their
// user. Started by systemd through its socket unit, or directly:
//
//   marvessa-vpn-service [--socket PATH] [--group NAME|GID] [--runtime-dir PATH]
#include "openvpnchild.h"
#include "pinnedsocket.h"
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

} // namespace

int main(int argc, char *argv[])
{
    // Its own folder, read while it still shares the mounts: afterwards
    // /proc/self/exe names the program as the old mounts see it, which inside
    // a chroot is a path that does not exist there.
    const QString programDir = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).path();
    // Before Qt starts any thread: the kernel refuses a thread of a shared process.
    QString mountsError;
    const bool ownMounts = PinnedSocket::useOwnMounts(&mountsError);
    QCoreApplication app(argc, argv);
    if (!ownMounts)
        qWarning().noquote() << "Private Mounts Error:" << mountsError;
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
    parser.addOptions({socketOption, groupOption, runtimeOption});
    parser.process(app);

    ServiceSettings settings;
    settings.openvpn = programDir + QStringLiteral("/openvpn");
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

    ::umask(077);
    TunnelService service(settings);
    // Every tunnel ends in parallel, well within the unit's stop timeout, and
    // the service exits once routes and DNS are back.
    quitOnSignals(app, [&service] {
        qInfo() << "Service Stopping";
        service.stopAll(kStopAllDeadlineMs, [] { QCoreApplication::quit(); });
    });
    if (!service.adoptSystemdSocket() && !service.listen(parser.value(socketOption))) {
        qCritical().noquote() << "Service Listener Error:" << service.errorString();
        return 1;
    }
    qInfo().noquote() << "Service Ready: group" << settings.groupName;
    return app.exec();
}
