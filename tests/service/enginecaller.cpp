// The programs' tunnel engine in a process of its own, for tests that run it
// as an unprivileged user with setpriv; like the programs, it then asks the
// tunnel service. It connects at once and reports on stdout, one event a
// line:  STATUS n | MESSAGE text (what the programs show in a message box)
// Commands on stdin: "disconnect", "quit".
//
//   engine_caller CONFIG_FILE USERNAME PASSWORD
#include "serviceopenvpnprocess.h"
#include "vpnconnection.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QString &line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qRegisterMetaType<Status>("Status");
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    QFile config(args.at(1));
    if (!config.open(QIODevice::ReadOnly))
        return 2;

    ServiceOpenVpnProcess::useWhenUnprivileged();
    auto vpn = VPNConnection::instance();
    QObject::connect(vpn.get(), &VPNConnection::tunnelRefused, [](const QString &message) {
        say(QStringLiteral("MESSAGE ") + message);
    });
    QObject::connect(vpn.get(), &VPNConnection::statusChanged, [](Status status) {
        say(QStringLiteral("STATUS %1").arg(int(status)));
    });
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer - 1);
        const QByteArray command = n > 0 ? QByteArray(buffer, int(n)).trimmed() : QByteArray("quit");
        if (command == "disconnect")
            VPNConnection::instance()->disconnect();
        else if (command == "quit")
            app.quit();
    });
    vpn->connect(QString::fromUtf8(config.readAll()), args.at(2), args.at(3));
    vpn.reset();
    return app.exec();
}
