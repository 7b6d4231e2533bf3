/*
 * Drives the application end to end through login, choosing a server, connecting, switching and
 * disconnecting, and through a connect that fails on a stale server certificate. Each test first
 * starts the network lab and its OpenVPN servers and takes a snapshot of the client's network
 * state. It then sets up every backend reply before any view is shown, because views send their
 * requests as soon as they appear. Tunnel changes arrive asynchronously, so checks poll label text
 * with timeouts of up to 30 s. Each test ends by comparing the client state with its snapshot, so
 * a leftover route, device or OpenVPN process fails it.
 */
#include "messageboxanswerer.h"
#include "networklab.h"
#include "pagetesthelpers.h"
#include "quorlinbackend.h"
#include "testvpnserver.h"

#include "countrydata.h"
#include "homeview.h"
#include "mainview.h"
#include "resources.h"
#include "settingssandbox.h"
#include "settingsstore.h"
#include "vpnconnection.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QtTest>

// The whole way a user takes, through the real pieces: bootstrap, login and
// server list from a backend on 127.0.0.1, a server picked on the panel, the
// server check, and a real OpenVPN tunnel to a server of the network lab; the
// address echo behind the servers tells where the traffic went.
class QuorlinTunnelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Status is registered by name so its values can pass through queued signal connections
        // and QVariant.
        qRegisterMetaType<Status>("Status");
        initQuorlinResources();
        initCountryResources();
    }

    void loginConnectSwitchServerDisconnect()
    {
        REQUIRE_NETWORK_LAB();
        NetworkLab lab;
        QVERIFY2(lab.start(), qPrintable(lab.errorString()));
        TestVpnServer frankfurt(lab, TestVpnServer::Tcp);
        TestVpnServer paris(lab, TestVpnServer::Udp);
        for (TestVpnServer *vpn : {&frankfurt, &paris}) {
            // Both servers accept the same account. The space and double quotes in the password
            // must reach OpenVPN unchanged, or the tunnel cannot authenticate.
            vpn->addAccount("alice", "s3cret \"pw\"");
            QVERIFY2(vpn->start(), qPrintable(vpn->errorString()));
        }
        // Taken before anything connects. The last check of the test requires the client to return
        // to exactly this state.
        const QStringList before = NetworkLab::clientState();

        QuorlinBackend backend;
        QVERIFY(backend.start());
        // Points the public-address lookup at the lab's echo service. The address label then shows
        // the lab's home address without the tunnel and its exit address through it.
        qputenv("MARVESSA_PUBLIC_IP_URL", NetworkLab::echoUrl().toUtf8());
        backend.serveBootstrap();
        backend.serveLogin("success", "Welcome");
        // Both servers name the same device: the second tunnel gets it only
        // once the first OpenVPN has let it go.
        backend.serveServerList("success", "",
                                {serverRecord(3, "Elsewhere", "Atlantis", "0", "remote 192.0.2.50 1194\n"),
                                 serverRecord(4, "Frankfurt", "Germany", "276", frankfurt.clientConfig("tun0")),
                                 serverRecord(5, "Paris", "France", "250", paris.clientConfig("tun0"))});
        // Every connect first asks the backend to check the server, and a success reply lets the
        // tunnel start.
        backend.serveServerCheck("success", "");

        // Created before the window so any message box is answered and counted. The test ends by
        // requiring that none appeared.
        MessageBoxAnswerer boxes;
        MainView window;
        window.show();
        auto *pages = window.findChild<QStackedWidget *>("stackedWidget");
        QTRY_COMPARE_WITH_TIMEOUT(pages->currentWidget()->objectName(), QString("login"), 20000);

        window.findChild<QLineEdit *>("editEmail")->setText("alice");
        window.findChild<QLineEdit *>("editPass")->setText("s3cret \"pw\"");
        window.findChild<QPushButton *>("btnLogin")->click();
        QTRY_COMPARE_WITH_TIMEOUT(pages->currentWidget()->objectName(), QString("home"), 20000);
        QWidget *home = pages->currentWidget();
        auto *status = home->findChild<QLabel *>("lblConnect");
        auto *address = home->findChild<QLabel *>("lblPublicIP");
        const QString unprotected = "Unprotected IP : " + NetworkLab::homeAddress();
        const QString isProtected = "Protected IP : " + NetworkLab::exitAddress();
        QTRY_COMPARE_WITH_TIMEOUT(address->text(), unprotected, 20000);

        // Pick a server on the All tab.
        QWidget *panel = home->findChild<QWidget *>("server");
        panel->findChild<QPushButton *>("btnAll")->click();
        auto *tree = panel->findChild<QTreeWidget *>("treeWidget");
        // The record with the documentation address is listed but never picked, so the All tab
        // shows three rows.
        QTRY_COMPARE(tree->topLevelItemCount(), 3);
        const auto pick = [&](int id) {
            QTreeWidgetItem *row = nullptr;
            // Scans every row, including rows inside groups, and keeps the last one whose stored
            // record carries the wanted id.
            for (QTreeWidgetItem *item : allRows(tree)) {
                if (item->data(0, Qt::UserRole + 2).toJsonObject().value("id").toInt() == id)
                    row = item;
            }
            QVERIFY(row);
            // The click rebuilds the list: no row of it is touched afterwards.
            clickRow(tree, row);
            // A click on a server row stores that server as the active one, and the connect button
            // connects to the active server.
            QCOMPARE(SettingsStore::getActiveServerID(), id);
        };
        pick(4);
        QCOMPARE(home->findChild<QWidget *>("infoHolder")->findChild<QLabel *>("lblCity")->text(),
                 QString("Frankfurt"));

        auto *connectButton = home->findChild<QPushButton *>("btnConnect");
        connectButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QString("VPN Connected"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(address->text(), isProtected, 20000);
        // A route for the Frankfurt tunnel subnet on tun0 shows that the connection used
        // Frankfurt's configuration.
        QVERIFY(NetworkLab::routes().contains(frankfurt.tunnelSubnet().toLatin1() + " dev tun0 "));
        // Each connect posts one connection report to the backend, so after one connect the count
        // is 1.
        QCOMPARE(backend.requestsTo("POST", "/servers/connection"), 1);

        // Another server while connected: down, then up again on the same device.
        pick(5);
        // Picking another server while connected first takes the tunnel down, then brings it up
        // again with the new configuration.
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QString("VPN Disconnected"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QString("VPN Connected"), 30000);
        QVERIFY2(NetworkLab::routes().contains(paris.tunnelSubnet().toLatin1() + " dev tun0 "),
                 NetworkLab::routes().constData());
        // A single OpenVPN process means the Frankfurt one exited before Paris took over tun0.
        QCOMPARE(NetworkLab::clientOpenVpnProcesses().size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(address->text(), isProtected, 20000);
        // Names resolve to the VPN side's answer, so DNS goes through the tunnel too.
        QCOMPARE(NetworkLab::resolve(NetworkLab::testName()), NetworkLab::vpnAnswer());
        QCOMPARE(backend.requestsTo("POST", "/servers/connection"), 2);

        // While connected, the same button disconnects.
        connectButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QString("VPN Disconnected"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(address->text(), unprotected, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(NetworkLab::clientOpenVpnProcesses().isEmpty(), 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(NetworkLab::clientState() == before, qPrintable(NetworkLab::changesSince(before)), 10000);
        QCOMPARE(boxes.count(), 0);
    }

    void serverWithChangedAuthorityEndsWithTheBox()
    {
        REQUIRE_NETWORK_LAB();
        NetworkLab lab;
        QVERIFY2(lab.start(), qPrintable(lab.errorString()));
        TestVpnServer berlin(lab, TestVpnServer::Udp);
        berlin.addAccount("alice", "s3cret");
        QVERIFY2(berlin.start(), qPrintable(berlin.errorString()));
        // The cached server list still trusts the provider's old authority.
        const QString stale = berlin.clientConfig("tun0");
        // After renewal the server presents a certificate that the stale configuration does not
        // accept.
        QVERIFY2(berlin.renewCertificates(), qPrintable(berlin.errorString()));
        const QStringList before = NetworkLab::clientState();

        // Isolates the settings store, because this test writes credentials and a server list into
        // it instead of logging in.
        SettingsSandbox sandbox;
        QVERIFY(sandbox.isValid());
        QuorlinBackend backend;
        QVERIFY(backend.start());
        qputenv("MARVESSA_PUBLIC_IP_URL", NetworkLab::echoUrl().toUtf8());
        SettingsStore::setIPBundle(bundleText({serverRecord(4, "Berlin", "Germany", "276", stale)}));
        SettingsStore::setActiveServerID(4);
        SettingsStore::setUsername("alice");
        SettingsStore::setPassword("s3cret");
        backend.serveServerCheck("success", "");
        const int boundMs = 6000;
        // Shortens the attempt timeout so the refused connection ends after about 6 s. The default
        // is restored at the end because the connection object is shared.
        VPNConnection::instance()->setAttemptTimeout(boundMs);

        HomeView home;
        home.show();
        auto *status = home.findChild<QLabel *>("lblConnect");
        MessageBoxAnswerer boxes;
        QString statusAtBox;
        // Records the status text at the moment the box appears, to show the disconnect happened
        // before the user is told.
        boxes.setHook([&](int, QMessageBox *) { statusAtBox = status->text(); });
        QElapsedTimer clock;
        clock.start();
        home.findChild<QPushButton *>("btnConnect")->click();
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QString("Connecting"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.count(), 1, boundMs + 10000);
        // The box comes only after the full attempt timeout, and within 5 s of it.
        QVERIFY2(clock.elapsed() >= boundMs && clock.elapsed() < boundMs + 5000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(boxes.at(0).text,
                 QString("Server Certificate Not Accepted. Please Login Again To Refresh The Server List"));
        QCOMPARE(statusAtBox, QString("VPN Disconnected"));
        QTRY_VERIFY_WITH_TIMEOUT(NetworkLab::clientOpenVpnProcesses().isEmpty(), 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(NetworkLab::clientState() == before, qPrintable(NetworkLab::changesSince(before)), 10000);
        // A short wait makes sure no retry brings up a second box or changes the status.
        QTest::qWait(500);
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(status->text(), QString("VPN Disconnected"));
        VPNConnection::instance()->setAttemptTimeout(VPNConnection::kAttemptTimeoutMs);
    }
};

QTEST_MAIN(QuorlinTunnelTest)
#include "tst_quorlin_tunnel.moc"
