// The demo service as Quorlin's real backend client and tunnel engine see it:
// the accounts, the server catalogue with flags, and a tunnel that changes
// the public address.

#include "backendclient.h"
#include "countrydata.h"
#include "demoserviceprocess.h"
#include "networklab.h"
#include "settingssandbox.h"
#include "settingsstore.h"
#include "vpnconnection.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QSignalSpy>
#include <QtTest>

// The slots share one demo service and one sandboxed settings store for the whole run. Unlike
// OndrelLayer's codes, this backend reports "success" or "error" in the first field.
class TestDemoQuorlin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void accounts_data();
    void accounts();
    void catalogue();
    void serverCheck_data();
    void serverCheck();
    void tunnelChangesPublicAddress();

private:
    SettingsSandbox m_settings;
    DemoServiceProcess m_service;
};

void TestDemoQuorlin::initTestCase()
{
    QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
    m_service.exportEnvironment();
    QCOMPARE(fetchRemoteConfig(), QStringLiteral("Success"));
}

// Each row compares the whole result, status and message.
void TestDemoQuorlin::accounts_data()
{
    QTest::addColumn<QString>("username");
    QTest::addColumn<QString>("password");
    QTest::addColumn<ApiResult>("expected");
    QTest::newRow("wrong password") << "demo" << "demo" << ApiResult{"error", "Invalid username or password"};
    // A wrong password and an unknown user get the same message, so the reply does not show which
    // part was wrong.
    QTest::newRow("unknown user") << "nobody" << "demo1234" << ApiResult{"error", "Invalid username or password"};
    QTest::newRow("expired") << "expired" << "expired1234" << ApiResult{"error", "Your subscription has expired"};
    // Only this row expects success, with the demo account's real password.
    QTest::newRow("demo") << "demo" << "demo1234" << ApiResult{"success", "Login successful"};
}

void TestDemoQuorlin::accounts()
{
    QFETCH(QString, username);
    QFETCH(QString, password);
    QFETCH(ApiResult, expected);
    QCOMPARE(login(username, password), expected);
}

void TestDemoQuorlin::catalogue()
{
    // QVERIFY with == reports no values on failure, unlike QCOMPARE.
    QVERIFY(login("demo", "demo1234").value(0) == "success");
    QCOMPARE(getServerList().value(0), QStringLiteral("success"));
    // The catalogue that getServerList stored is read back as JSON text from the IP bundle.
    const QJsonArray servers = QJsonDocument::fromJson(SettingsStore::getIPBundle().toUtf8()).array();
    QVERIFY(servers.size() >= 25);
    QMap<QString, int> perCountry;
    QSet<int> ids;
    for (const QJsonValue &v : servers) {
        const QJsonObject s = v.toObject();
        // A set of ids the same size as the list means no id repeats. A missing id reads as 0, so
        // two servers without one are caught too.
        ids.insert(s.value("id").toInt());
        ++perCountry[s.value("country_code").toString()];
        // country_code is text holding a number. QString::toInt gives 0 for text that is not a
        // number, and the flag is looked up by that int.
        QVERIFY2(!flagPath(s.value("country_code").toString().toInt()).isEmpty(),
                 qPrintable(s.value("name").toString() + " has no flag"));
        // Every profile must ask for a username and password. The tunnel test passes them to
        // connect() separately.
        QVERIFY(s.value("ovpn").toString().contains("auth-user-pass"));
    }
    QCOMPARE(ids.size(), servers.size());
    // At least ten countries, and the loop below requires two or more servers in each.
    QVERIFY(perCountry.size() >= 10);
    for (auto it = perCountry.cbegin(); it != perCountry.cend(); ++it)
        QVERIFY2(it.value() >= 2, qPrintable(it.key() + " has a single server"));
}

void TestDemoQuorlin::serverCheck_data()
{
    QTest::addColumn<QString>("serverId");
    QTest::addColumn<QString>("outcome");
    // Ids are strings. 151 is the server the tunnel test later checks by name as Tokyo.
    QTest::newRow("Tokyo") << "151" << "success";
    QTest::newRow("under maintenance") << "113" << "error";
    QTest::newRow("unknown") << "9999" << "error";
}

void TestDemoQuorlin::serverCheck()
{
    QFETCH(QString, serverId);
    QFETCH(QString, outcome);
    // Each row logs in first, so no row depends on another having run.
    QVERIFY(login("demo", "demo1234").value(0) == "success");
    QCOMPARE(checkServer(serverId).value(0), outcome);
}

void TestDemoQuorlin::tunnelChangesPublicAddress()
{
    QVERIFY(login("demo", "demo1234").value(0) == "success");
    QCOMPARE(getServerList().value(0), QStringLiteral("success"));
    // Compares the full result: code "1" and the home address.
    QCOMPARE(getPublicIP(), (ApiResult{"1", NetworkLab::homeAddress()}));

    const QJsonObject tokyo = findServerById(151);
    QCOMPARE(tokyo.value("name").toString(), QStringLiteral("Tokyo"));
    auto vpn = VPNConnection::instance();
    QSignalSpy status(vpn.get(), &VPNConnection::statusChanged);
    vpn->connect(tokyo.value("ovpn").toString(), SettingsStore::getUsername(), SettingsStore::getPassword());
    QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty() && status.last().at(0).value<Status>() == Connected, 60000);
    QCOMPARE(getPublicIP(), (ApiResult{"1", NetworkLab::exitAddress()}));
    // Name lookups must also go through the tunnel: inside it the test name resolves to the VPN's
    // answer, and after it to the home answer.
    QCOMPARE(NetworkLab::resolve(NetworkLab::testName()), NetworkLab::vpnAnswer());
    // The service's output must show the tunnel opened for the "demo" account. The wait allows up
    // to 10 s.
    QTRY_VERIFY_WITH_TIMEOUT(m_service.output().contains("tunnel up: demo"), 10000);

    vpn->disconnect();
    QTRY_VERIFY_WITH_TIMEOUT(status.last().at(0).value<Status>() == Disconnected, 30000);
    // The status comes first; the routes go with the OpenVPN process.
    QTRY_VERIFY_WITH_TIMEOUT(NetworkLab::clientOpenVpnProcesses().isEmpty(), 10000);
    // Once the OpenVPN process is gone, both the address and name lookups are back to home.
    QCOMPARE(getPublicIP(), (ApiResult{"1", NetworkLab::homeAddress()}));
    QCOMPARE(NetworkLab::resolve(NetworkLab::testName()), NetworkLab::homeAnswer());
}

QTEST_GUILESS_MAIN(TestDemoQuorlin)
#include "tst_demoquorlin.moc"
