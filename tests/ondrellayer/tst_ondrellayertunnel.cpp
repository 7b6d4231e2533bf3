// OndrelLayer's home page over real tunnels of the network lab: a gateway
// chosen on the panel connects, another one chosen while connected takes the
// tunnel down and up again on the same device, and the address echo behind
// the servers tells where the traffic went.
#include "fakeondrellayerservice.h"
#include "homeview.h"
#include "messageboxanswerer.h"
#include "networklab.h"
#include "pagefixture.h"
#include "resources.h"
#include "settingssandbox.h"
#include "settingsstore.h"
#include "testvpnserver.h"
#include "vpnconnection.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

class TestOndrelLayerTunnel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qRegisterMetaType<Status>("Status");
        initOndrelLayerResources();
    }

    void switchingGatewaysWhileConnected()
    {
        REQUIRE_NETWORK_LAB();
        NetworkLab lab;
        QVERIFY2(lab.start(), qPrintable(lab.errorString()));
        // One UDP and one TCP server, so the switch below also changes transport.
        TestVpnServer berlin(lab, TestVpnServer::Udp);
        TestVpnServer tokyo(lab, TestVpnServer::Tcp);
        const QString username = QStringLiteral("jane.doe@example.com");
        // Dollar, space, quote and backslash test how the credentials are quoted on their way to
        // the tunnel client.
        const QString password = QStringLiteral("pa$s \"w\\rd");
        QJsonArray gateways;
        int id = 1;
        // Ids are given in order, 1 for the first server and 2 for the second; the checks after
        // each click rely on this.
        for (TestVpnServer *vpn : {&berlin, &tokyo}) {
            vpn->addAccount(username, password);
            QVERIFY2(vpn->start(), qPrintable(vpn->errorString()));
            // Both templates name the same device.
            gateways.append(FakeOndrelLayerService::gateway(
                id, id == 1 ? QStringLiteral("Berlin") : QStringLiteral("Tokyo"),
                QStringLiteral("%1:%2").arg(NetworkLab::vpnServerAddress()).arg(vpn->port()),
                FakeOndrelLayerService::gatewayTemplate(
                    vpn->clientConfig(QStringLiteral("tun0")))));
            ++id;
        }
        // Snapshot of the client's network state, compared at the end to show that the tunnels
        // leave nothing behind.
        const QStringList before = NetworkLab::clientState();

        SettingsSandbox sandbox;
        QVERIFY(sandbox.isValid());
        storeLogin(QStringLiteral("Acme Ltd"), gateways, QJsonArray());
        SettingsStore::setUsername(username);
        SettingsStore::setPassword(password);
        // Public address lookups go to the lab's echo, so the label tells whether traffic leaves
        // at home or through the exit.
        qputenv("MARVESSA_PUBLIC_IP_URL", NetworkLab::echoUrl().toUtf8());

        MessageBoxAnswerer boxes;
        HomeView home;
        home.show();
        auto *status = home.findChild<QPushButton *>(QStringLiteral("btnStatus"));
        auto *address = home.findChild<QLabel *>(QStringLiteral("lblPublicIP"));
        auto *list = home.findChild<QTreeWidget *>(QStringLiteral("twCompany"));
        const QString atHome = "Public IP : " + NetworkLab::homeAddress();
        const QString atExit = "Public IP : " + NetworkLab::exitAddress();
        // The first lookup happens at startup, before any gateway is chosen, so the home address
        // must show first.
        QTRY_COMPARE_WITH_TIMEOUT(address->text(), atHome, 20000);
        // Waits for both gateway rows, then clicks the centre of the row's widget as a user would.
        const auto choose = [&](int row) {
            QTRY_COMPARE(list->topLevelItemCount(), 2);
            QWidget *widget = list->itemWidget(list->topLevelItem(row), 0);
            QVERIFY(widget);
            QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        };

        choose(0);
        // The click stores the chosen id at once, before any connection result.
        QCOMPARE(SettingsStore::getActiveServerID(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Connected"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(address->text(), atExit, 20000);
        // A route for this server's tunnel subnet on tun0 shows that traffic goes through the
        // first gateway's tunnel.
        QVERIFY(NetworkLab::routes().contains(berlin.tunnelSubnet().toLatin1() + " dev tun0 "));

        // The page asks for the new gateway as soon as the old tunnel reports down.
        choose(1);
        QCOMPARE(SettingsStore::getActiveServerID(), 2);
        // The switch first passes through Not Connected, then connects again; both states must be
        // seen in this order.
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Not Connected"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Connected"), 30000);
        QVERIFY2(NetworkLab::routes().contains(tokyo.tunnelSubnet().toLatin1() + " dev tun0 "),
                 NetworkLab::routes().constData());
        // Exactly one client VPN process, so the old tunnel was not left running beside the new
        // one.
        QCOMPARE(NetworkLab::clientOpenVpnProcesses().size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(address->text(), atExit, 20000);
        // Name lookups are answered by the resolver on the VPN side while the tunnel is up.
        QCOMPARE(NetworkLab::resolve(NetworkLab::testName()), NetworkLab::vpnAnswer());

        // Pressed while connected, this button disconnects.
        QTest::mouseClick(home.findChild<QPushButton *>(QStringLiteral("btnConnect")),
                          Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Not Connected"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(address->text(), atHome, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(NetworkLab::clientOpenVpnProcesses().isEmpty(), 10000);
        // On failure the message lists what differs from the snapshot.
        QTRY_VERIFY2_WITH_TIMEOUT(NetworkLab::clientState() == before,
                                  qPrintable(NetworkLab::changesSince(before)), 10000);
        // No message box appears during the whole connect, switch and disconnect sequence.
        QCOMPARE(boxes.count(), 0);
    }

    void gatewayWithChangedAuthorityEndsWithTheBox()
    {
        REQUIRE_NETWORK_LAB();
        NetworkLab lab;
        QVERIFY2(lab.start(), qPrintable(lab.errorString()));
        TestVpnServer berlin(lab, TestVpnServer::Udp);
        const QString username = QStringLiteral("jane.doe@example.com");
        const QString password = QStringLiteral("s3cret");
        berlin.addAccount(username, password);
        QVERIFY2(berlin.start(), qPrintable(berlin.errorString()));
        // Stored at login; the provider has changed its authority since.
        const QJsonArray gateways{FakeOndrelLayerService::gateway(
            1, QStringLiteral("Berlin"), QStringLiteral("%1:%2").arg(NetworkLab::vpnServerAddress()).arg(berlin.port()),
            FakeOndrelLayerService::gatewayTemplate(berlin.clientConfig(QStringLiteral("tun0"))))};
        // Renewed after the client config was taken, so the stored gateway still carries the old
        // authority.
        QVERIFY2(berlin.renewCertificates(), qPrintable(berlin.errorString()));
        const QStringList before = NetworkLab::clientState();

        SettingsSandbox sandbox;
        QVERIFY(sandbox.isValid());
        storeLogin(QStringLiteral("Acme Ltd"), gateways, QJsonArray());
        SettingsStore::setActiveServerID(1);
        SettingsStore::setUsername(username);
        SettingsStore::setPassword(password);
        qputenv("MARVESSA_PUBLIC_IP_URL", NetworkLab::echoUrl().toUtf8());
        const int boundMs = 6000;
        // A short bound keeps the wait small; the checks on elapsed time below depend on this
        // value.
        VPNConnection::instance()->setAttemptTimeout(boundMs);

        HomeView home;
        home.show();
        auto *status = home.findChild<QPushButton *>(QStringLiteral("btnStatus"));
        // The hook records the status text at the moment the box is shown.
        MessageBoxAnswerer boxes;
        QString statusAtBox;
        boxes.setHook([&](int, QMessageBox *) { statusAtBox = status->text(); });
        QElapsedTimer clock;
        clock.start();
        QTest::mouseClick(home.findChild<QPushButton *>(QStringLiteral("btnConnect")), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QStringLiteral("Connecting"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.count(), 1, boundMs + 10000);
        // The box must come only once the attempt bound has run out, and within 5 s after it.
        QVERIFY2(clock.elapsed() >= boundMs && clock.elapsed() < boundMs + 5000,
                 qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(boxes.at(0).text, QStringLiteral("The gateway's certificate was not accepted. Log out and log in "
                                                  "again to refresh your gateways"));
        // By the time the box appears the status already reads Not Connected.
        QCOMPARE(statusAtBox, QStringLiteral("Not Connected"));
        QTRY_VERIFY_WITH_TIMEOUT(NetworkLab::clientOpenVpnProcesses().isEmpty(), 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(NetworkLab::clientState() == before,
                                  qPrintable(NetworkLab::changesSince(before)), 10000);
        // Waits, then checks that no second box follows and the status stays put.
        QTest::qWait(500);
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(status->text(), QStringLiteral("Not Connected"));
        // Restores the default on the shared singleton for any later test.
        VPNConnection::instance()->setAttemptTimeout(VPNConnection::kAttemptTimeoutMs);
    }
};

QTEST_MAIN(TestOndrelLayerTunnel)
#include "tst_ondrellayertunnel.moc"
