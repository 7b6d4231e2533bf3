// What a program says when the tunnel service is not there: the service's
// socket missing, or left behind by a service that is gone.
#include "logcapture.h"
#include "serviceopenvpnprocess.h"
#include "tunnelserviceclient.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A socket file nobody listens on: bound, then closed without removing it.
bool leaveStaleSocket(const QString &path)
{
    // The descriptor is checked below, together with the name's length, so a failed socket() also
    // returns false.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // sun_path must keep room for a terminating zero; the zero-initialised address supplies it, so
    // the copy needs none.
    if (fd < 0 || size_t(name.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    // bind() creates the socket file, and closing without unlinking leaves it behind, so a later
    // connect() to it is refused.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

} // namespace

class TestTunnelServiceClient : public QObject
{
    Q_OBJECT

private slots:
    // Every row puts its socket inside this directory, so without it no row can run.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void serviceNotThere_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("expected"); // %1: the socket's path
        QTest::newRow("socket missing")
            << "missing" << "The tunnel service's socket %1 is missing: the service is not installed or not running";
        QTest::newRow("socket left behind")
            << "stale" << "Nothing answers on the tunnel service's socket %1: the service is not running";
    }

    void serviceNotThere()
    {
        QFETCH(QString, layout);
        QFETCH(QString, expected);
        // Each row gets its own file, named from its tag, e.g. "socket-left-behind"; the "missing"
        // row never creates its file.
        const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
        if (layout == QLatin1String("stale"))
            QVERIFY(leaveStaleSocket(path));
        expected = expected.arg(path);

        TunnelServiceClient client;
        QSignalSpy unavailable(&client, &TunnelServiceClient::unavailable);
        // The third argument is the socket path under test; the emitted message must name it.
        client.start(QStringLiteral("client\n"), m_dir.filePath(QStringLiteral("management")), path);
        // Exactly one unavailable signal per failed start.
        QTRY_COMPARE(unavailable.count(), 1);
        QCOMPARE(unavailable.first().first().toString(), expected);

        // The engine's log line says the same, not Qt's "Invalid name".
        qputenv("MARVESSA_TUNNEL_SOCKET", QFile::encodeName(path));
        LogCapture log;
        // Apart from the environment variable set above, nothing here gives this process a socket
        // path.
        ServiceOpenVpnProcess process(nullptr);
        QSignalSpy failed(&process, &OpenVpnProcess::failedToStart);
        OpenVpnLaunch launch;
        launch.config = "client\n";
        launch.managementAddress = m_dir.filePath(QStringLiteral("management"));
        // The failure must reach the log as the same sentence the client emitted.
        process.start(launch);
        QTRY_COMPARE(failed.count(), 1);
        QVERIFY2(log.text().contains(expected), qPrintable(log.text()));
        QVERIFY(!log.text().contains(QLatin1String("Invalid name")));
    }

private:
    // Shared by both rows; their file names differ, so neither row sees the other's socket.
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(TestTunnelServiceClient)
#include "tst_tunnelserviceclient.moc"
