// A cached gateway connected through the real OpenVPN server of the network
// lab, inside the private namespaces the test runner makes.
#include "fakeondrellayerservice.h"
#include "gatewayconnection.h"
#include "networklab.h"
#include "settingssandbox.h"
#include "settingsstore.h"
#include "statuslist.h"
#include "testvpnserver.h"
#include "vpnconnection.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

const QString kUsername = QStringLiteral("jane.doe@example.com");
// The password holds a dollar sign, a blank, a double quote and a backslash, so it must reach the
// server exactly as written for the login to succeed.
const QString kPassword = QStringLiteral("pa$s \"w\\rd");

} // namespace

class TestGatewayTunnel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void connectsActiveGateway_data();
    void connectsActiveGateway();

private:
    // The lab is started once in initTestCase and stays up for every row.
    NetworkLab m_lab;
    // Created only after the lab has started, because the server is built on the running lab.
    std::unique_ptr<TestVpnServer> m_server;
    // The gateway template every row uses; its server appears only through placeholders.
    QString m_template;
};

void TestGatewayTunnel::initTestCase()
{
    // QSignalSpy stores Status arguments as QVariant, which needs the type registered.
    qRegisterMetaType<Status>("Status");
    REQUIRE_NETWORK_LAB();
    QVERIFY2(m_lab.start(), qPrintable(m_lab.errorString()));
    m_server = std::make_unique<TestVpnServer>(m_lab, TestVpnServer::Udp);
    // Same account as every row stores through SettingsStore, so the OpenVPN login matches.
    m_server->addAccount(kUsername, kPassword);
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));

    // The gateway's template names its server only through the placeholders.
    m_template = QStringLiteral("# gateway remoteServerIP\n")
                 + FakeOndrelLayerService::gatewayTemplate(m_server->clientConfig());
    // Both checks together mean a row can only connect if the gateway's own address is written
    // into the placeholders; a template that still named the server would hide a missing fill.
    QVERIFY(m_template.contains(QStringLiteral("\nremote remoteIP remotePort\n")));
    QVERIFY(!m_template.contains(NetworkLab::vpnServerAddress()));
}

void TestGatewayTunnel::cleanup()
{
    VPNConnection::instance()->disconnect();
    // Waits up to 10 s for the client OpenVPN processes to end, so a row never starts while the
    // previous tunnel is still running.
    QTRY_VERIFY_WITH_TIMEOUT(NetworkLab::clientOpenVpnProcesses().isEmpty(), 10000);
}

void TestGatewayTunnel::connectsActiveGateway_data()
{
    QTest::addColumn<QJsonArray>("company");
    QTest::addColumn<QJsonArray>("shared");
    QTest::addColumn<int>("activeId");
    QTest::addColumn<bool>("connects");

    // The host:port text that buildGatewayConfig splits to fill remoteIP and remotePort.
    const QString address = QStringLiteral("%1:%2").arg(NetworkLab::vpnServerAddress()).arg(m_server->port());
    // Nothing listens on port 9 (discard): connecting there would never succeed.
    const QJsonObject elsewhere =
        FakeOndrelLayerService::gateway(1, "Elsewhere", QStringLiteral("127.0.0.1:9"), m_template);
    // Gateway id 2 is the only one that reaches the server; id 1 never can.
    const QJsonObject server = FakeOndrelLayerService::gateway(2, "Test server", address, m_template);

    QTest::newRow("active company gateway") << QJsonArray{elsewhere, server} << QJsonArray() << 2 << true;
    QTest::newRow("active shared gateway") << QJsonArray{elsewhere} << QJsonArray{server} << 2 << true;
    // Id 99 matches nothing and the company list is empty, so the first shared gateway is used.
    QTest::newRow("unknown id, first shared gateway") << QJsonArray() << QJsonArray{server} << 99 << true;
    QTest::newRow("no gateway stored") << QJsonArray() << QJsonArray() << 2 << false;
}

void TestGatewayTunnel::connectsActiveGateway()
{
    QFETCH(QJsonArray, company);
    QFETCH(QJsonArray, shared);
    QFETCH(int, activeId);
    QFETCH(bool, connects);

    SettingsSandbox sandbox;
    QVERIFY(sandbox.isValid());
    // Both lists go in as JSON text, the form the gateway lookup reads from settings.
    SettingsStore::setCompanyBundle(QString::fromUtf8(QJsonDocument(company).toJson()));
    SettingsStore::setSharedBundle(QString::fromUtf8(QJsonDocument(shared).toJson()));
    SettingsStore::setActiveServerID(activeId);
    SettingsStore::setUsername(kUsername);
    SettingsStore::setPassword(kPassword);

    auto vpn = VPNConnection::instance();
    QSignalSpy status(vpn.get(), &VPNConnection::statusChanged);
    startGatewayConnection();

    if (connects) {
        // Up to 30 s for Connected; on failure the server's log is printed to show why.
        QTRY_VERIFY2_WITH_TIMEOUT(statuses(status).contains(Connected), qPrintable(m_server->log()), 30000);
        QVERIFY(!statuses(status).contains(Disconnected));
        // Traffic must leave through the tunnel: the echo service sees the lab's exit address, not
        // the client's own.
        QCOMPARE(NetworkLab::askEcho(), NetworkLab::exitAddress());
    } else {
        // An empty configuration is an OpenVPN run that ends at once.
        QTRY_COMPARE_WITH_TIMEOUT(statuses(status), QList<int>({Connecting, Disconnected}), 30000);
    }
}

QTEST_GUILESS_MAIN(TestGatewayTunnel)
#include "tst_gatewaytunnel.moc"
