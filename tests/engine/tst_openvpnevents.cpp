// The tunnel's events from inside OpenVPN: our plugin, loaded here as OpenVPN
// loads it (so this process plays OpenVPN and the peer check sees its pid),
// reports over the child's private socket to OpenVpnEvents.
#include "openvpnevents.h"
#include "pluginhost.h"

#include <QLocalSocket>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <future>
#include <memory>
#include <unistd.h>

Q_DECLARE_METATYPE(QList<QByteArray>)

namespace {

// The plugin, loaded here as OpenVPN loads it; each call on a thread of its
// own, as OpenVPN blocks in it while the channel is served here.
class Plugin : public PluginHost
{
public:
    Plugin() : PluginHost(QFile::encodeName(OpenVpnEvents::pluginPath())) {}

    std::future<int> call(int type, QList<QByteArray> environment)
    {
        return std::async(std::launch::async, [this, type, environment] { return PluginHost::call(type, environment); });
    }
};

// Waits for the plugin's call to return, serving the channel meanwhile.
int result(std::future<int> &call, int timeoutMs = 15000)
{
    QElapsedTimer timer;
    timer.start();
    while (call.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready && timer.elapsed() < timeoutMs)
        QTest::qWait(5);
    return call.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready ? call.get() : -1;
}

const QList<QByteArray> kEnvironment{
    "PATH=/usr/bin", "dev=tun0", "script_type=down", "tun_mtu=1500", "ifconfig_local=10.8.0.2",
    "route_network_1=192.0.2.0", "route_netmask_1=255.255.255.0", "route_gateway_1=10.8.0.1",
    "password=secret", "foreign_option_1=dhcp-option DNS 10.8.0.1", "trusted_ip=203.0.113.1",
    "common_name=server", "devious=x", "no equals sign"};
// Bytes of a literal with NUL bytes inside, without the one after it.
template <size_t N>
QByteArray bytes(const char (&text)[N])
{
    return QByteArray(text, int(N - 1));
}

const QByteArray kPassedOn = bytes("dev=tun0\0ifconfig_local=10.8.0.2\0route_network_1=192.0.2.0\0"
                                        "route_netmask_1=255.255.255.0\0route_gateway_1=10.8.0.1\0"
                                        "foreign_option_1=dhcp-option DNS 10.8.0.1\0trusted_ip=203.0.113.1\0");

} // namespace

class TestOpenVpnEvents : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void reportsWhatTheChildReadsAndWaitsForItsAnswer_data();
    void reportsWhatTheChildReadsAndWaitsForItsAnswer();
    void theAnswerDoesNotWaitForWorkAfterIt();
    void aReportBeforeTheStartIsHeardWaitsForIt();
    void aFailureStopsOpenVpn_data();
    void aFailureStopsOpenVpn();
    void openTakesOnlyItsSocket_data();
    void openTakesOnlyItsSocket();
    void aHalfReadReportGoesWithTheChannel();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<OpenVpnEvents> m_events;
    QList<QByteArray> m_reports;
    std::function<void()> m_answer;
};

void TestOpenVpnEvents::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_reports.clear();
    m_answer = nullptr;
    m_events = std::make_unique<OpenVpnEvents>([this](const QByteArray &report, std::function<void()> answer) {
        m_reports << report;
        m_answer = std::move(answer);
    });
    QString problem;
    QVERIFY2(m_events->listen(m_dir->path(), &problem), qPrintable(problem));
    m_events->setOpenVpnPid(::getpid());
}

void TestOpenVpnEvents::cleanup()
{
    m_events.reset();
}

void TestOpenVpnEvents::reportsWhatTheChildReadsAndWaitsForItsAnswer_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("up") << int(OPENVPN_PLUGIN_UP) << bytes("script_type=up\0") + kPassedOn;
    QTest::newRow("route-up") << int(OPENVPN_PLUGIN_ROUTE_UP) << bytes("script_type=route-up\0") + kPassedOn;
}

void TestOpenVpnEvents::reportsWhatTheChildReadsAndWaitsForItsAnswer()
{
    QFETCH(int, type);
    QFETCH(QByteArray, expected);
    Plugin plugin;
    QVERIFY2(plugin.isLoaded(), ::dlerror());
    QCOMPARE(plugin.open({QFile::encodeName(m_events->socketPath())}), int(OPENVPN_PLUGIN_FUNC_SUCCESS));

    std::future<int> call = plugin.call(type, kEnvironment);
    QTRY_COMPARE(m_reports.size(), 1);
    // Only what the child reads, and a type of the plugin's own, not the environment's.
    QCOMPARE(m_reports.first(), expected);
    // OpenVPN waits until the child has recorded it.
    QTest::qWait(100);
    QCOMPARE(call.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    m_answer();
    QCOMPARE(result(call), int(OPENVPN_PLUGIN_FUNC_SUCCESS));

    // Any other event is none of its business.
    std::future<int> other = plugin.call(OPENVPN_PLUGIN_DOWN, kEnvironment);
    QCOMPARE(result(other), int(OPENVPN_PLUGIN_FUNC_SUCCESS));
    QCOMPARE(m_reports.size(), 1);
}

void TestOpenVpnEvents::theAnswerDoesNotWaitForWorkAfterIt()
{
    // The child answers, then goes on with the tunnel's DNS and firewall in
    // the same turn of its event loop: OpenVPN must be on its way already.
    QTemporaryDir dir;
    std::future<int> call;
    bool answered = false;
    bool returnedMeanwhile = false;
    OpenVpnEvents events([&](const QByteArray &, std::function<void()> answer) {
        answer();
        answered = true;
        returnedMeanwhile = call.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    });
    QString problem;
    QVERIFY2(events.listen(dir.path(), &problem), qPrintable(problem));
    events.setOpenVpnPid(::getpid());
    Plugin plugin;
    QVERIFY2(plugin.isLoaded(), ::dlerror());
    QCOMPARE(plugin.open({QFile::encodeName(events.socketPath())}), int(OPENVPN_PLUGIN_FUNC_SUCCESS));
    call = plugin.call(OPENVPN_PLUGIN_ROUTE_UP, kEnvironment);
    QTRY_VERIFY(answered);
    QVERIFY(returnedMeanwhile);
    QCOMPARE(call.get(), int(OPENVPN_PLUGIN_FUNC_SUCCESS));
}

void TestOpenVpnEvents::aReportBeforeTheStartIsHeardWaitsForIt()
{
    // A busy child hears of OpenVPN's start late; OpenVPN may reach its up
    // before that, and must not be turned away for it.
    QTemporaryDir dir;
    QList<QByteArray> reports;
    OpenVpnEvents events([&](const QByteArray &report, std::function<void()> answer) {
        reports << report;
        answer();
    });
    QString problem;
    QVERIFY2(events.listen(dir.path(), &problem), qPrintable(problem));
    Plugin plugin;
    QVERIFY2(plugin.isLoaded(), ::dlerror());
    QCOMPARE(plugin.open({QFile::encodeName(events.socketPath())}), int(OPENVPN_PLUGIN_FUNC_SUCCESS));
    std::future<int> call = plugin.call(OPENVPN_PLUGIN_UP, kEnvironment);
    QTest::qWait(200);
    QCOMPARE(reports.size(), 0);
    QCOMPARE(call.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    events.setOpenVpnPid(::getpid());
    QCOMPARE(result(call), int(OPENVPN_PLUGIN_FUNC_SUCCESS));
    QCOMPARE(reports.size(), 1);
}

void TestOpenVpnEvents::aFailureStopsOpenVpn_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("nobody listens") << "nobody listens";
    QTest::newRow("not that OpenVPN") << "not that OpenVPN";
    QTest::newRow("the child goes without an answer") << "the child goes";
    QTest::newRow("an environment past the bound") << "too big";
}

void TestOpenVpnEvents::aFailureStopsOpenVpn()
{
    QFETCH(QString, failure);
    Plugin plugin;
    QVERIFY2(plugin.isLoaded(), ::dlerror());
    QCOMPARE(plugin.open({QFile::encodeName(m_events->socketPath())}), int(OPENVPN_PLUGIN_FUNC_SUCCESS));
    QList<QByteArray> environment = kEnvironment;
    if (failure == "nobody listens") {
        m_events.reset();
    } else if (failure == "not that OpenVPN") {
        m_events->setOpenVpnPid(::getppid());
        QTest::ignoreMessage(QtWarningMsg, "Event Refused: not from this OpenVPN");
    } else if (failure == "too big") {
        for (int n = 1; n <= 300; ++n)
            environment << "route_network_" + QByteArray::number(n) + '=' + QByteArray(1024, 'x');
    }

    std::future<int> call = plugin.call(OPENVPN_PLUGIN_ROUTE_UP, environment);
    if (failure == "the child goes") {
        QTRY_COMPARE(m_reports.size(), 1);
        m_events.reset();
    }
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(result(call), int(OPENVPN_PLUGIN_FUNC_ERROR));
    QVERIFY2(timer.elapsed() < 5000, "the plugin waited for its time limit instead of seeing the failure");
    if (failure != "the child goes")
        QCOMPARE(m_reports.size(), 0);
}

void TestOpenVpnEvents::openTakesOnlyItsSocket_data()
{
    QTest::addColumn<QList<QByteArray>>("arguments");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("the socket") << QList<QByteArray>{"/run/x/events.ab12/s"} << true;
    QTest::newRow("none") << QList<QByteArray>{} << false;
    QTest::newRow("relative") << QList<QByteArray>{"events/s"} << false;
    QTest::newRow("too long for a socket") << QList<QByteArray>{'/' + QByteArray(107, 'a')} << false;
    QTest::newRow("longest a socket takes") << QList<QByteArray>{'/' + QByteArray(106, 'a')} << true;
    QTest::newRow("a second one") << QList<QByteArray>{"/run/x/s", "/run/y/s"} << false;
}

void TestOpenVpnEvents::openTakesOnlyItsSocket()
{
    QFETCH(QList<QByteArray>, arguments);
    QFETCH(bool, accepted);
    Plugin plugin;
    QVERIFY2(plugin.isLoaded(), ::dlerror());
    int mask = 0;
    QCOMPARE(plugin.open(arguments, &mask), int(accepted ? OPENVPN_PLUGIN_FUNC_SUCCESS : OPENVPN_PLUGIN_FUNC_ERROR));
    if (accepted)
        QCOMPARE(mask, OPENVPN_PLUGIN_MASK(OPENVPN_PLUGIN_UP) | OPENVPN_PLUGIN_MASK(OPENVPN_PLUGIN_ROUTE_UP));
}

void TestOpenVpnEvents::aHalfReadReportGoesWithTheChannel()
{
    // A connection of this process (so heard) that stops halfway: what was
    // read so far belongs to the channel and goes when it is destroyed.
    QLocalSocket openVpn;
    openVpn.connectToServer(m_events->socketPath());
    QVERIFY(openVpn.waitForConnected(5000));
    openVpn.write(bytes("script_type=up\0dev=tu"));
    QVERIFY(openVpn.waitForBytesWritten(5000));
    QList<QPointer<QObject>> held;
    QTRY_VERIFY([&] {
        held.clear();
        for (QLocalSocket *socket : m_events->findChildren<QLocalSocket *>()) {
            if (socket->bytesAvailable() == 0 && !socket->children().isEmpty()) {
                held << socket;
                for (QObject *child : socket->children())
                    held << child;
            }
        }
        return held.size() >= 2;
    }());
    QCOMPARE(m_reports.size(), 0);
    m_events.reset();
    for (const QPointer<QObject> &object : held)
        QVERIFY(object.isNull());
}

QTEST_GUILESS_MAIN(TestOpenVpnEvents)
#include "tst_openvpnevents.moc"
