// The programs' tunnel engine in a process of its own, for tests that run it
// as an unprivileged user with setpriv; like the programs, it then asks the
// tunnel service. It connects at once (with --wait: says READY and waits for
// "connect", so that a measurement leaves out its own start) and reports on
// stdout, one event a line:
//   STATUS n | MESSAGE text (what the programs show in a message box) | READY
// Commands on stdin, one a line: "connect", "disconnect", "quit", and
// "switch CONFIG_FILE" (as the programs switch servers: stop, and connect to
// the other one 1 s after Disconnected).
//
//   engine_caller [--wait] CONFIG_FILE USERNAME PASSWORD
#include "serviceopenvpnprocess.h"
#include "vpnconnection.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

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
    QStringList args = app.arguments().mid(1);
    const bool wait = !args.isEmpty() && args.first() == QLatin1String("--wait");
    if (wait)
        args.removeFirst();
    if (args.size() != 3)
        return 2;
    QFile file(args.at(0));
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    const QString config = QString::fromUtf8(file.readAll());
    const auto connect = [&] { VPNConnection::instance()->connect(config, args.at(1), args.at(2)); };

    ServiceOpenVpnProcess::useWhenUnprivileged();
    auto vpn = VPNConnection::instance();
    QObject::connect(vpn.get(), &VPNConnection::tunnelRefused, [](const QString &message) {
        say(QStringLiteral("MESSAGE ") + message);
    });
    QString next; // the profile a switch goes to
    QObject::connect(vpn.get(), &VPNConnection::statusChanged, [&next, &args](Status status) {
        say(QStringLiteral("STATUS %1").arg(int(status)));
        if (status != Disconnected || next.isEmpty())
            return;
        QTimer::singleShot(1000, [config = next, &args] { VPNConnection::instance()->connect(config, args.at(1), args.at(2)); });
        next.clear();
    });
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending += QByteArray(buffer, int(n));
        for (int end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1)) {
            const QByteArray command = pending.left(end).trimmed();
            if (command == "connect")
                connect();
            else if (command == "disconnect")
                VPNConnection::instance()->disconnect();
            else if (command == "quit")
                app.quit();
            else if (command.startsWith("switch ")) {
                QFile other(QString::fromLocal8Bit(command.mid(7)));
                if (other.open(QIODevice::ReadOnly)) {
                    next = QString::fromUtf8(other.readAll());
                    VPNConnection::instance()->disconnect(true);
                }
            }
        }
    });
    vpn.reset();
    if (wait)
        say(QStringLiteral("READY"));
    else
        connect();
    return app.exec();
}
