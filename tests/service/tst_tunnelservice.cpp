// The tunnel service as installed: run as root, asked by unprivileged callers
// (setpriv with ids of our own, no users or groups added), OpenVPN real,
// inside the private namespaces the test runner makes.
#include "testvpnserver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

constexpr uint kGroup = 64100;  // the service's group, given as a number
constexpr uint kMember = 64011;
constexpr uint kOutsider = 64012;
constexpr uint kOtherMember = 64013;

QString binary(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

// OpenVPN processes started by the service (the test server has no management).
QList<qint64> tunnelProcesses()
{
    QList<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList({QStringLiteral("[0-9]*")}, QDir::Dirs);
    for (const QString &pid : entries) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains("--management-client"))
            pids << pid.toLongLong();
    }
    return pids;
}

bool waitUntilNoTunnel(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!tunnelProcesses().isEmpty()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// One run of tunnel_caller as an unprivileged user.
class Caller
{
public:
    Caller(uint uid, const QList<uint> &groups, const QStringList &arguments)
    {
        QStringList setpriv{QStringLiteral("--reuid"), QString::number(uid), QStringLiteral("--regid"),
                            QString::number(uid)};
        if (groups.isEmpty()) {
            setpriv << QStringLiteral("--clear-groups");
        } else {
            QStringList ids;
            for (uint gid : groups)
                ids << QString::number(gid);
            setpriv << QStringLiteral("--groups") << ids.join(QLatin1Char(','));
        }
        setpriv << QStringLiteral("--") << binary(QStringLiteral("tunnel_caller")) << arguments;
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStandardPaths::findExecutable(QStringLiteral("setpriv")), setpriv);
    }
    ~Caller()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    // Waits for an event line starting with `prefix`; returns it, or "".
    QString waitFor(const QString &prefix, int timeoutMs = 30000)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                m_seen << line;
                if (line.startsWith(prefix))
                    return line;
            }
            if (timer.elapsed() > timeoutMs || (m_process.state() == QProcess::NotRunning && !m_process.canReadLine()))
                return QString();
            m_process.waitForReadyRead(50);
        }
    }
    bool waitForEnd(int timeoutMs = 10000) { return m_process.waitForFinished(timeoutMs); }
    void write(const QByteArray &command) { m_process.write(command); }
    void kill()
    {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(5000);
    }
    QString seen() const { return m_seen.join(QLatin1String(" | ")); }

private:
    QProcess m_process;
    QStringList m_seen;
};

} // namespace

class TestTunnelService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void memberGetsTunnelThatEndsWithTheCaller();
    void memberStopsItsTunnel();
    void outsiderIsRefused();
    void refusedOptions_data();
    void refusedOptions();
    void rootMayPassAnyOption();
    void otherUserReachesNeitherSocketNorTunnel();
    void takesTheSocketSystemdPassesAndEndsTunnelsWhenStopped();

private:
    QString folderOf(uint uid) const;
    QString writeConfig(const QString &name, const QString &text);
    QStringList callerArguments(uint uid, const QString &config) const;
    QString serviceLog();

    QTemporaryDir m_dir;
    std::unique_ptr<TestVpnServer> m_vpn;
    QProcess m_service;
    QString m_serviceLog;
};

void TestTunnelService::initTestCase()
{
    QStringList unmet;
    if (!TestVpnServer::unmetRequirements().isEmpty())
        unmet << TestVpnServer::unmetRequirements();
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        unmet << QStringLiteral("setpriv");
    if (!unmet.isEmpty()) {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL(qPrintable(QStringLiteral("missing: ") + unmet.join(QStringLiteral(", "))));
        QSKIP(qPrintable(QStringLiteral("missing: ") + unmet.join(QStringLiteral(", "))));
    }
    // Callers must reach the service socket and their own folders below it.
    QVERIFY(QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                    | QFileDevice::ExeOwner | QFileDevice::ExeGroup
                                                    | QFileDevice::ExeOther));
    for (uint uid : {kMember, kOutsider, kOtherMember}) {
        const QByteArray folder = QFile::encodeName(m_dir.filePath(QString::number(uid)));
        QVERIFY(QDir().mkpath(QString::fromLocal8Bit(folder)));
        QCOMPARE(::chown(folder.constData(), uid, uid), 0);
    }

    m_vpn.reset(new TestVpnServer(TestVpnServer::Udp));
    m_vpn->addAccount(QStringLiteral("alice"), QStringLiteral("s3cret"));
    QVERIFY2(m_vpn->start(), qPrintable(m_vpn->errorString()));

    QDir().mkpath(m_dir.filePath(QStringLiteral("service")));
    m_service.setProcessChannelMode(QProcess::MergedChannels);
    m_service.start(binary(QStringLiteral("marvessa-vpn-service")),
                    {QStringLiteral("--socket"), m_dir.filePath(QStringLiteral("service.socket")),
                     QStringLiteral("--group"), QString::number(kGroup), QStringLiteral("--runtime-dir"),
                     m_dir.filePath(QStringLiteral("service"))});
    QTRY_VERIFY_WITH_TIMEOUT(serviceLog().contains(QLatin1String("Service Ready")), 10000);
}

void TestTunnelService::cleanupTestCase()
{
    m_service.terminate();
    m_service.waitForFinished(5000);
}

void TestTunnelService::cleanup()
{
    QVERIFY2(waitUntilNoTunnel(5000), "an OpenVPN outlived its test");
    // The service keeps no configuration once a run is over, nor of a refused one.
    QTRY_COMPARE(QDir(m_dir.filePath(QStringLiteral("service"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList());
}

QString TestTunnelService::folderOf(uint uid) const
{
    return m_dir.filePath(QStringLiteral("%1/private").arg(uid));
}

QString TestTunnelService::writeConfig(const QString &name, const QString &text)
{
    QFile file(m_dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(text.toUtf8());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadOther | QFileDevice::ReadGroup);
    return file.fileName();
}

QStringList TestTunnelService::callerArguments(uint uid, const QString &config) const
{
    return {QStringLiteral("--service"), m_dir.filePath(QStringLiteral("service.socket")), QStringLiteral("--folder"),
            folderOf(uid), QStringLiteral("--config"), config};
}

QString TestTunnelService::serviceLog()
{
    m_serviceLog += QString::fromLocal8Bit(m_service.readAll());
    return m_serviceLog;
}

void TestTunnelService::memberGetsTunnelThatEndsWithTheCaller()
{
    const QString config = writeConfig(QStringLiteral("client.conf"), m_vpn->clientConfig());
    Caller caller(kMember, {kGroup}, callerArguments(kMember, config));
    QVERIFY2(!caller.waitFor(QStringLiteral("PID")).isEmpty(), qPrintable(caller.seen() + serviceLog()));
    // The management peer is the very OpenVPN the service named.
    QCOMPARE(caller.waitFor(QStringLiteral("PEER")), QStringLiteral("PEER ok"));
    QVERIFY2(!caller.waitFor(QStringLiteral("CONNECTED")).isEmpty(), qPrintable(caller.seen() + serviceLog()));
    QCOMPARE(tunnelProcesses().size(), 1);

    // A caller that dies leaves no tunnel behind.
    QElapsedTimer timer;
    timer.start();
    caller.kill();
    QVERIFY(waitUntilNoTunnel(2000));
    qInfo("OpenVPN gone %lld ms after its caller was killed", timer.elapsed());
    QTRY_VERIFY(serviceLog().contains(QLatin1String("Caller Gone")));
}

void TestTunnelService::memberStopsItsTunnel()
{
    const QString config = writeConfig(QStringLiteral("client.conf"), m_vpn->clientConfig());
    Caller caller(kMember, {kGroup}, callerArguments(kMember, config));
    QVERIFY2(!caller.waitFor(QStringLiteral("CONNECTED")).isEmpty(), qPrintable(caller.seen() + serviceLog()));
    // The answer to a stop comes once OpenVPN has ended, not before.
    caller.write("stop\n");
    QVERIFY2(!caller.waitFor(QStringLiteral("EXIT")).isEmpty(), qPrintable(caller.seen()));
    QVERIFY(tunnelProcesses().isEmpty());
}

void TestTunnelService::outsiderIsRefused()
{
    const QString config = writeConfig(QStringLiteral("client.conf"), m_vpn->clientConfig());
    Caller caller(kOutsider, {}, callerArguments(kOutsider, config));
    QCOMPARE(caller.waitFor(QStringLiteral("REFUSED")),
             QStringLiteral("REFUSED caller uid %1 is not in group %2").arg(kOutsider).arg(kGroup));
    QVERIFY(caller.waitForEnd());
    QVERIFY(tunnelProcesses().isEmpty());
    QTRY_VERIFY(serviceLog().contains(QStringLiteral("Caller Refused: uid %1").arg(kOutsider)));
}

void TestTunnelService::refusedOptions_data()
{
    QTest::addColumn<QString>("extra");
    QTest::addColumn<QString>("option");
    QTest::newRow("plugin") << "plugin /usr/lib/openvpn/plugins/openvpn-plugin-down-root.so /bin/true" << "plugin";
    QTest::newRow("up") << "up /bin/true" << "up";
    QTest::newRow("route-up") << "route-up \"/bin/sh -c id\"" << "route-up";
    QTest::newRow("management") << "management 127.0.0.1 7505" << "management";
    QTest::newRow("config") << "config /etc/shadow" << "config";
    QTest::newRow("log") << "log /etc/passwd" << "log";
    QTest::newRow("unknown option") << "no-such-option 1" << "no-such-option";
}

void TestTunnelService::refusedOptions()
{
    QFETCH(QString, extra);
    QFETCH(QString, option);
    const QString config = writeConfig(QStringLiteral("refused.conf"), m_vpn->clientConfig() + extra + QLatin1Char('\n'));
    Caller caller(kMember, {kGroup}, callerArguments(kMember, config));
    const QString refusal = caller.waitFor(QStringLiteral("REFUSED"));
    QVERIFY2(refusal.startsWith(QStringLiteral("REFUSED option %1 (line").arg(option)), qPrintable(caller.seen()));
    QVERIFY(caller.waitForEnd());
    QVERIFY(tunnelProcesses().isEmpty());
    QTRY_VERIFY(serviceLog().contains(QStringLiteral("Option Refused: %1 (line").arg(option)));
}

void TestTunnelService::rootMayPassAnyOption()
{
    // Root could start OpenVPN with any option anyway: the service starts it.
    const QString config = writeConfig(QStringLiteral("root.conf"), m_vpn->clientConfig() + QStringLiteral("mute 20\nno-such-option 1\n"));
    Caller caller(0, {}, callerArguments(0, config));
    QVERIFY2(!caller.waitFor(QStringLiteral("PID")).isEmpty(), qPrintable(caller.seen()));
    // OpenVPN itself rejects the unknown option and ends.
    QCOMPARE(caller.waitFor(QStringLiteral("EXIT")), QStringLiteral("EXIT 1"));
}

void TestTunnelService::otherUserReachesNeitherSocketNorTunnel()
{
    const QString config = writeConfig(QStringLiteral("client.conf"), m_vpn->clientConfig());
    Caller owner(kMember, {kGroup}, callerArguments(kMember, config));
    QVERIFY2(!owner.waitFor(QStringLiteral("CONNECTED")).isEmpty(), qPrintable(owner.seen() + serviceLog()));
    const QString ownersSocket = QDir(folderOf(kMember)).filePath(QStringLiteral("management"));

    Caller probe(kOtherMember, {kGroup}, {QStringLiteral("--probe"), ownersSocket});
    QCOMPARE(probe.waitFor(QStringLiteral("REACHED")), QString());
    QVERIFY2(probe.seen().contains(QLatin1String("DENIED")), qPrintable(probe.seen()));

    // Nor may another member have OpenVPN, as root, talk to that socket.
    QStringList arguments = callerArguments(kOtherMember, config);
    arguments << QStringLiteral("--management") << ownersSocket;
    Caller intruder(kOtherMember, {kGroup}, arguments);
    const QString refusal = intruder.waitFor(QStringLiteral("REFUSED"));
    QVERIFY2(refusal.startsWith(QLatin1String("REFUSED management")), qPrintable(intruder.seen()));
    QCOMPARE(tunnelProcesses().size(), 1);
}

void TestTunnelService::takesTheSocketSystemdPassesAndEndsTunnelsWhenStopped()
{
    const QString activator = QStandardPaths::findExecutable(QStringLiteral("systemd-socket-activate"));
    if (activator.isEmpty()) {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL("missing: systemd-socket-activate");
        QSKIP("missing: systemd-socket-activate");
    }
    // systemd-socket-activate listens like the socket unit and starts the
    // service with the socket on the first connection.
    const QString socket = m_dir.filePath(QStringLiteral("activated.socket"));
    QProcess activated;
    activated.setProcessChannelMode(QProcess::ForwardedChannels);
    activated.start(activator, {QStringLiteral("--listen=") + socket, binary(QStringLiteral("marvessa-vpn-service")),
                                QStringLiteral("--socket"), m_dir.filePath(QStringLiteral("unused.socket")),
                                QStringLiteral("--group"), QString::number(kGroup), QStringLiteral("--runtime-dir"),
                                m_dir.filePath(QStringLiteral("service"))});
    QTRY_VERIFY(QFileInfo::exists(socket));
    QFile::setPermissions(socket, QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ReadOther
                                      | QFileDevice::WriteOther);

    const QString config = writeConfig(QStringLiteral("client.conf"), m_vpn->clientConfig());
    QStringList arguments = callerArguments(kMember, config);
    arguments[1] = socket;
    Caller caller(kMember, {kGroup}, arguments);
    QVERIFY2(!caller.waitFor(QStringLiteral("CONNECTED")).isEmpty(), qPrintable(caller.seen()));
    // It listens on what it was given, not on a socket of its own.
    QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("unused.socket"))));
    // Stopping the service (systemd sends SIGTERM) ends the tunnels it runs.
    activated.terminate();
    QVERIFY(activated.waitForFinished(5000));
    QVERIFY(waitUntilNoTunnel(2000));
    QVERIFY2(!caller.waitFor(QStringLiteral("EXIT")).isEmpty(), qPrintable(caller.seen()));
}

QTEST_GUILESS_MAIN(TestTunnelService)
#include "tst_tunnelservice.moc"
