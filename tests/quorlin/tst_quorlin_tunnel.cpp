#include "messageboxanswerer.h"
#include "pagetesthelpers.h"
#include "quorlinbackend.h"
#include "testvpnserver.h"

#include "countrydata.h"
#include "mainview.h"
#include "resources.h"
#include "settingsstore.h"
#include "vpnconnection.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QtTest>

// The whole way a user takes, through the real pieces: bootstrap, login and
// server list from a backend on 127.0.0.1, a server picked on the panel, the
// server check, and a real OpenVPN tunnel to a server in this test's namespace.
class QuorlinTunnelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        qRegisterMetaType<Status>("Status");
        initQuorlinResources();
        initCountryResources();
    }

    void loginPickConnectDisconnect()
    {
        const QString unmet = TestVpnServer::unmetRequirements();
        if (!unmet.isEmpty()) {
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                QFAIL(qPrintable("missing: " + unmet));
            QSKIP(qPrintable("missing: " + unmet));
        }

        // The server's hooks mark the tunnel; the address service answers by it,
        // as a real one sees the client's traffic come from the VPN or not.
        // Over TCP the server sees the client leave at once, so its hook runs on disconnect.
        TestVpnServer vpn(TestVpnServer::Tcp);
        const QString mark = QDir(vpn.directory()).filePath("tunnel-up");
        vpn.addAccount("alice", "s3cret \"pw\"");
        vpn.setClientHooks("touch '" + mark + "'", "rm -f '" + mark + "'");
        QVERIFY2(vpn.start(), qPrintable(vpn.errorString()));

        QuorlinBackend backend;
        QVERIFY(backend.start());
        qputenv("MARVESSA_PUBLIC_IP_URL", backend.service.baseUrl().toUtf8());
        backend.service.setHandler("GET", "/json", [mark](const FakeHttpRequest &) {
            return FakeHttpReply::json({{"ip", QFileInfo::exists(mark) ? "10.8.0.1" : "192.0.2.1"}});
        });
        backend.serveBootstrap();
        backend.serveLogin("success", "Welcome");
        backend.serveServerList("success", "",
                                {serverRecord(3, "Elsewhere", "Atlantis", "0", "remote 192.0.2.50 1194\n"),
                                 serverRecord(4, "Loopback", "Germany", "276", vpn.clientConfig())});
        backend.serveServerCheck("success", "");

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
        QTRY_COMPARE_WITH_TIMEOUT(address->text(), QString("Unprotected IP : 192.0.2.1"), 20000);

        // Pick the loopback server on the All tab.
        QWidget *panel = home->findChild<QWidget *>("server");
        panel->findChild<QPushButton *>("btnAll")->click();
        auto *tree = panel->findChild<QTreeWidget *>("treeWidget");
        QTRY_COMPARE(tree->topLevelItemCount(), 2);
        QTreeWidgetItem *row = nullptr;
        for (QTreeWidgetItem *item : allRows(tree)) {
            if (item->data(0, Qt::UserRole + 2).toJsonObject().value("id").toInt() == 4)
                row = item;
        }
        QVERIFY(row);
        clickRow(tree, row);
        QCOMPARE(SettingsStore::getActiveServerID(), 4);
        QCOMPARE(home->findChild<QWidget *>("infoHolder")->findChild<QLabel *>("lblCity")->text(),
                 QString("Loopback"));

        auto *connectButton = home->findChild<QPushButton *>("btnConnect");
        connectButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QString("VPN Connected"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(address->text(), QString("Protected IP : 10.8.0.1"), 20000);
        QCOMPARE(backend.requestsTo("POST", "/servers/connection"), 1);

        connectButton->click();
        QTRY_COMPARE_WITH_TIMEOUT(status->text(), QString("VPN Disconnected"), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(address->text(), QString("Unprotected IP : 192.0.2.1"), 20000);
        QCOMPARE(boxes.count(), 0);
    }
};

QTEST_MAIN(QuorlinTunnelTest)
#include "tst_quorlin_tunnel.moc"
