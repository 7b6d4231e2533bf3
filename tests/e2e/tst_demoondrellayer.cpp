// The demo service as OndrelLayer's real backend client and gateway path see
// it: scrambled bootstrap and login, gateways, devices, reset, and a tunnel
// through a gateway that changes the public address.

#include "backendclient.h"
#include "demoserviceprocess.h"
#include "networklab.h"
#include "gatewayconnection.h"
#include "requestdiscipline.h"
#include "settingssandbox.h"
#include "settingsstore.h"
#include "vpnconnection.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Parses settings text that holds a JSON array. Invalid text, or JSON that is not an array, gives
// an empty array, so the size checks below fail rather than read past the end.
QJsonArray stored(const QString &json)
{
    return QJsonDocument::fromJson(json.toUtf8()).array();
}

} // namespace

class TestDemoOndrelLayer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void wrongPasswordIsRefused();
    void loginStoresGatewaysAndDevices();
    void passwordReset();
    void gatewayTunnelChangesPublicAddress();

private:
    // Members are built in declaration order and destroyed in reverse, so the settings sandbox
    // exists before the demo service starts and lasts until after it is destroyed.
    SettingsSandbox m_settings;
    DemoServiceProcess m_service;
};

void TestDemoOndrelLayer::initTestCase()
{
    // Nothing else can run without the service. A failed start reports the service's own error
    // text.
    QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
    m_service.exportEnvironment();
    // Later tests rely on what this call stores, such as the login URL checked next.
    QCOMPARE(fetchRemoteConfig(), QStringLiteral("Success"));
    // The addresses arrive scrambled and read back plain.
    QVERIFY(SettingsStore::getLoginURL().startsWith("http://" + NetworkLab::servicesAddress() + ":"));
}

void TestDemoOndrelLayer::wrongPasswordIsRefused()
{
    // The whole pair is compared: code "2" and the exact message, so a changed wording fails here
    // too.
    QCOMPARE(login("demo@ondrel.example", "wrong"), (ApiResult{"2", "Invalid email or password"}));
}

void TestDemoOndrelLayer::loginStoresGatewaysAndDevices()
{
    // For this backend, "1" in the first field means success.
    QCOMPARE(login("demo@ondrel.example", "demo1234").value(0), QStringLiteral("1"));
    QCOMPARE(SettingsStore::getCompanyName(), QStringLiteral("Ondrel Demo Corp"));
    // These are lower bounds, so more demo gateways do not break the test.
    QVERIFY(stored(SettingsStore::getCompanyBundle()).size() >= 3);
    QVERIFY(stored(SettingsStore::getSharedBundle()).size() >= 2);

    // Two devices from before, and this computer registered by the login.
    QCOMPARE(getDevices().value(0), QStringLiteral("1"));
    const QJsonArray devices = stored(SettingsStore::getDeviceData());
    // The count is exact: the two seeded devices plus the one this login registered.
    QCOMPARE(devices.size(), 3);
    // Expects this machine's device last, so the order in which devices are stored matters.
    QCOMPARE(devices.last().toObject().value("udid").toString(), QString::fromLatin1(QSysInfo::machineUniqueId()));
}

void TestDemoOndrelLayer::passwordReset()
{
    const ApiResult r = requestPasswordReset("demo@ondrel.example");
    QCOMPARE(r.value(0), QStringLiteral("1"));
    // The reset reply must name the address it was sent to. The message is printed on failure.
    QVERIFY2(r.value(1).contains("demo@ondrel.example"), qPrintable(r.value(1)));
}

void TestDemoOndrelLayer::gatewayTunnelChangesPublicAddress()
{
    QCOMPARE(login("demo@ondrel.example", "demo1234").value(0), QStringLiteral("1"));
    // Before any tunnel, the public address seen is the lab's home address.
    QCOMPARE(getPublicIP().value(1), NetworkLab::homeAddress());

    // The first shared gateway's ip_id becomes the active server before the connection is started.
    const int shared = stored(SettingsStore::getSharedBundle()).first().toObject().value("ip_id").toInt();
    SettingsStore::setActiveServerID(shared);
    auto vpn = VPNConnection::instance();
    // The spy is attached before connecting, so no status change is missed.
    QSignalSpy status(vpn.get(), &VPNConnection::statusChanged);
    startGatewayConnection();
    // The isEmpty check keeps last() from running on an empty spy while waiting up to 60 s.
    QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty() && status.last().at(0).value<Status>() == Connected, 60000);
    QCOMPARE(getPublicIP().value(1), NetworkLab::exitAddress());
    QTRY_VERIFY_WITH_TIMEOUT(m_service.output().contains("tunnel up: demo@ondrel.example"), 10000);

    vpn->disconnect();
    // At least one status was recorded above, so last() has something to read.
    QTRY_VERIFY_WITH_TIMEOUT(status.last().at(0).value<Status>() == Disconnected, 30000);
    // The status comes first; the routes go with the OpenVPN process.
    QTRY_VERIFY_WITH_TIMEOUT(NetworkLab::clientOpenVpnProcesses().isEmpty(), 10000);
    QCOMPARE(getPublicIP().value(1), NetworkLab::homeAddress());
}

// QTEST_GUILESS_MAIN gives the test a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestDemoOndrelLayer)
#include "tst_demoondrellayer.moc"
