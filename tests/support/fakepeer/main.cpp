// A stand-in for the OpenVPN program: takes OpenVPN's command line, records it
// with a copy of the configuration file, connects to the management address
// (host and port, or a Unix socket path and "unix") and plays a script,
// recording every byte it receives.
//
// As OpenVPN does, it calls the plugin of its command line at up and route-up
// (with a device "null" and nothing pushed) before it reports the tunnel
// complete.
//
// Files in $FAKE_PEER_DIR: "script" (read), "pid", "args", "config", "config.mode",
// "received", "completed", "failure" (written). Script commands, one a line:
//   connect | send HEX | print HEX | expect HEX | sleep MS | waitfile PATH | waitclose | exit N | complete
// ("print" writes to standard output, where OpenVPN writes its log; "complete"
// calls the plugin and prints the completion line at once instead of just
// before the CONNECTED state line.)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTcpSocket>
#include <QThread>

#include "pluginhost.h"

#include <cstdio>
#include <memory>
#include <sys/stat.h>

namespace {

const int kTimeoutMs = 30000;
QString g_dir;
QByteArray g_received;
QStringList g_args;

void writeFile(const QString &name, const QByteArray &data, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(g_dir + QLatin1Char('/') + name);
    if (file.open(mode))
        file.write(data);
}

[[noreturn]] void fail(const QByteArray &why)
{
    writeFile(QStringLiteral("failure"), why + '\n');
    ::exit(3);
}

bool connectTo(QTcpSocket &socket, const QString &host, const QString &port)
{
    socket.connectToHost(host, port.toUShort());
    return socket.waitForConnected(kTimeoutMs);
}

bool connectTo(QLocalSocket &socket, const QString &path, const QString &)
{
    socket.connectToServer(path);
    return socket.waitForConnected(kTimeoutMs);
}

bool isConnected(const QTcpSocket &socket) { return socket.state() == QAbstractSocket::ConnectedState; }
bool isConnected(const QLocalSocket &socket) { return socket.state() == QLocalSocket::ConnectedState; }

// As OpenVPN does with `--plugin <path> <arguments>`: loads the plugin once
// and calls it at up and route-up (a device "null", nothing pushed); a
// failure stops it.
void callPlugin(int type)
{
    static std::unique_ptr<PluginHost> plugin;
    const int at = g_args.lastIndexOf(QStringLiteral("--plugin"));
    if (at < 0 || at + 2 >= g_args.size())
        return;
    if (!plugin) {
        plugin = std::make_unique<PluginHost>(QFile::encodeName(g_args.at(at + 1)));
        if (!plugin->isLoaded())
            fail("plugin not loaded");
        if (plugin->open({QFile::encodeName(g_args.at(at + 2))}) != OPENVPN_PLUGIN_FUNC_SUCCESS)
            fail("plugin open failed");
    }
    if (plugin->call(type, {"dev=null"}) != OPENVPN_PLUGIN_FUNC_SUCCESS)
        fail(type == OPENVPN_PLUGIN_UP ? "plugin failed at up" : "plugin failed at route-up");
}

// As OpenVPN completes a tunnel: its plugin, then the line in its output.
void complete()
{
    callPlugin(OPENVPN_PLUGIN_UP);
    callPlugin(OPENVPN_PLUGIN_ROUTE_UP);
    std::fputs("Initialization Sequence Completed\n", stdout);
    std::fflush(stdout);
    writeFile(QStringLiteral("completed"), QByteArray());
}

void takeReceived(QIODevice &socket)
{
    const QByteArray data = socket.readAll();
    if (data.isEmpty())
        return;
    g_received += data;
    writeFile(QStringLiteral("received"), data, QIODevice::Append);
}

template<typename Socket>
int play(Socket &socket, const QString &host, const QString &port)
{
    QFile scriptFile(g_dir + QStringLiteral("/script"));
    if (!scriptFile.open(QIODevice::ReadOnly))
        fail("no script");
    int expectFrom = 0;
    bool completed = false; // by "complete", ahead of the next CONNECTED line
    QByteArray unsent; // the tail of what was sent, for a state line in pieces
    for (const QByteArray &raw : scriptFile.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty())
            continue;
        const int space = line.indexOf(' ');
        const QByteArray command = space < 0 ? line : line.left(space);
        const QByteArray operand = space < 0 ? QByteArray() : line.mid(space + 1);
        if (command == "connect") {
            if (!connectTo(socket, host, port))
                fail("connect failed: " + socket.errorString().toUtf8());
        } else if (command == "send") {
            const QByteArray bytes = QByteArray::fromHex(operand);
            // As OpenVPN does: the tunnel's completion is in the output just
            // before the management channel hears of it (also when the state
            // line goes out in pieces).
            unsent += bytes;
            if (unsent.contains(",CONNECTED,SUCCESS,")) {
                if (!completed)
                    complete();
                completed = false;
                unsent.clear();
            }
            unsent = unsent.right(32);
            socket.write(bytes);
            if (!socket.waitForBytesWritten(kTimeoutMs))
                fail("send failed");
        } else if (command == "print") {
            const QByteArray text = QByteArray::fromHex(operand);
            std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
            std::fflush(stdout);
        } else if (command == "expect") {
            const QByteArray wanted = QByteArray::fromHex(operand);
            QElapsedTimer timer;
            timer.start();
            int at;
            while ((at = g_received.indexOf(wanted, expectFrom)) < 0) {
                if (timer.elapsed() > kTimeoutMs || !isConnected(socket))
                    fail("expected " + wanted);
                socket.waitForReadyRead(100);
                takeReceived(socket);
            }
            expectFrom = at + wanted.size();
        } else if (command == "sleep") {
            QThread::msleep(operand.toULong());
        } else if (command == "waitfile") {
            QElapsedTimer timer;
            timer.start();
            while (!QFileInfo::exists(QString::fromUtf8(operand))) {
                if (timer.elapsed() > kTimeoutMs)
                    fail("no file " + operand);
                QThread::msleep(10);
            }
        } else if (command == "waitclose") {
            QElapsedTimer timer;
            timer.start();
            while (isConnected(socket)) {
                if (timer.elapsed() > kTimeoutMs)
                    fail("peer kept the connection");
                socket.waitForReadyRead(100);
                takeReceived(socket);
            }
            takeReceived(socket);
        } else if (command == "complete") {
            complete();
            completed = true;
        } else if (command == "exit") {
            return operand.toInt();
        } else {
            fail("unknown command " + command);
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    g_dir = qEnvironmentVariable("FAKE_PEER_DIR");
    if (g_dir.isEmpty())
        return 2;

    const QStringList args = app.arguments().mid(1);
    g_args = args;
    writeFile(QStringLiteral("pid"), QByteArray::number(QCoreApplication::applicationPid()));
    writeFile(QStringLiteral("args"), args.join(QLatin1Char('\n')).toUtf8() + '\n');
    const int configAt = args.indexOf(QStringLiteral("--config"));
    const int managementAt = args.indexOf(QStringLiteral("--management"));
    if (configAt < 0 || managementAt < 0 || managementAt + 2 >= args.size())
        fail("bad command line");
    const QByteArray configPath = QFile::encodeName(args.at(configAt + 1));
    QFile config(args.at(configAt + 1));
    if (!config.open(QIODevice::ReadOnly))
        fail("cannot read config");
    writeFile(QStringLiteral("config"), config.readAll());
    struct stat st {};
    if (::stat(configPath.constData(), &st) == 0)
        writeFile(QStringLiteral("config.mode"), QByteArray::number(st.st_mode & 07777, 8));
    const QString host = args.at(managementAt + 1);
    const QString port = args.at(managementAt + 2);
    if (port == QLatin1String("unix")) {
        QLocalSocket socket;
        return play(socket, host, port);
    }
    QTcpSocket socket;
    return play(socket, host, port);
}
