/*
 * Exercises HomeView and its six stacked panels (gateway list, options, account, devices, password
 * change and support) against a local FakeHttpService. init gives every test the same start: a
 * public-address route with a fixed answer, a device route with an empty list, stored login data
 * with two company gateways and one shared gateway, active gateway id 1 and a fresh
 * MessageBoxAnswerer. Most status changes come from emitStatus, which raises the shared
 * VPNConnection's statusChanged directly, and cleanup disconnects and emits Disconnected so that
 * controller is idle again. Helpers read row names and the selection picture from the gateway tree
 * widgets, and links the page opens are collected by LinkCatcher.
 */
#include "fakeondrellayerservice.h"
#include "homeview.h"
#include "messageboxanswerer.h"
#include "pagefixture.h"
#include "publicaddresslabel.h"
#include "requestdiscipline.h"
#include "resources.h"
#include "settingssandbox.h"
#include "settingsstore.h"
#include "vpnconnection.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QUrlQuery>
#include <QtTest>

#include <atomic>

namespace {
// Returns null when no button has that name.
QPushButton *button(QWidget *page, const QString &name)
{
    return page->findChild<QPushButton *>(name);
}

// Each row's name comes from the lblServerName label inside the widget set on column 0, in list
// order.
QStringList rowNames(QTreeWidget *list)
{
    QStringList names;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        names << list->itemWidget(list->topLevelItem(i), 0)->findChild<QLabel *>(QStringLiteral("lblServerName"))->text();
    return names;
}

// Names of the rows that carry the selection dot.
QStringList selectedRows(QTreeWidget *list)
{
    // Pictures are compared as images, pixel by pixel, not by resource name.
    const QImage dot = QPixmap(QStringLiteral(":/img/images/icon_selected.png")).toImage();
    const QImage ring = QPixmap(QStringLiteral(":/img/images/icon_not_selected.png")).toImage();
    QStringList names;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QWidget *row = list->itemWidget(list->topLevelItem(i), 0);
        const QImage shown = row->findChild<QLabel *>(QStringLiteral("lblServerSelected"))->pixmap()->toImage();
        if (shown == dot)
            names << row->findChild<QLabel *>(QStringLiteral("lblServerName"))->text();
        else if (shown != ring)
            names << QStringLiteral("<no picture>");
    }
    return names;
}

void clickRow(QTreeWidget *list, int index)
{
    QWidget *row = list->itemWidget(list->topLevelItem(index), 0);
    QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(100, 15));
}

// A null brand builds a record with no brand key, which the device list then shows with a leading
// blank.
QJsonObject device(const char *brand, const char *model, const char *udid)
{
    QJsonObject record{{"model", model}, {"os_name", "Windows"}, {"os_version", "11"}, {"udid", udid}};
    if (brand)
        record.insert(QStringLiteral("brand"), brand);
    return record;
}
} // namespace

class TestOndrelLayerHome : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void publicAddressOnFirstShow();
    void statusFollowsConnection();
    void addressShowsTheLatestLookup();
    void addressRecoversWhenNetworkReturns();
    void connectDuringAttemptShowsBox();
    void inProgressBoxClosesWhenAttemptEnds_data();
    void inProgressBoxClosesWhenAttemptEnds();
    void menuReachesEveryPanel_data();
    void menuReachesEveryPanel();
    void policyLink_data();
    void policyLink();
    void logoutKeepsTunnel();

    void gatewaysAfterFirstLogin();
    void noDotForUnknownGateway();
    void gatewayClickWhileIdleConnects();
    void gatewayClickWhileConnectedReconnects();
    void connectWithoutChoiceMarksTheGatewayUsed_data();
    void connectWithoutChoiceMarksTheGatewayUsed();

    void accountShowsLatestLogin();
    void devicesFetchedOnEveryShow();
    void deviceFetchFailureKeepsList();
    void changePassword_data();
    void changePassword();
    void supportLinks_data();
    void supportLinks();
    void emailRowOpensMessage_data();
    void emailRowOpensMessage();

private:
    HomeView *openHome();
    QWidget *panel(const QString &name);
    void emitStatus(Status status);

    SettingsSandbox sandbox;
    FakeHttpService service;
    std::unique_ptr<FakeOndrelLayerService> backend;
    // Rebuilt by openHome; released first in cleanup, before the status is reset.
    std::unique_ptr<HomeView> home;
    // Released last in cleanup, after the page is gone and the status events are handled, so a box
    // raised along the way is still answered.
    std::unique_ptr<MessageBoxAnswerer> answerer;
};

void TestOndrelLayerHome::initTestCase()
{
    // QSignalSpy stores Status arguments as QVariant, and value<Status>() reads them back; both
    // need the registration.
    qRegisterMetaType<Status>("Status");
    initOndrelLayerResources();
    QVERIFY(service.start());
    qputenv("MARVESSA_FIRESTORE_URL", service.baseUrl().toUtf8());
    qputenv("MARVESSA_PUBLIC_IP_URL", service.baseUrl().toUtf8());
}

void TestOndrelLayerHome::init()
{
    service.clearRoutes();
    service.clearRequests();
    // Every test's first public-address lookup gets this one fixed answer unless the test replaces
    // the route.
    service.setReply("GET", "/json", FakeHttpReply::json({{"ip", "203.0.113.7"}}));
    backend.reset(new FakeOndrelLayerService(service));
    service.setReply("POST", FakeOndrelLayerService::devicesPath,
                     FakeHttpReply::json({{"response_code", 1}, {"message", "ok"}, {"data", QJsonArray()}}));
    pointBackendAt(*backend);
    // Two company gateways with ids 1 and 2 and one shared gateway with id 7; with active id 1 the
    // dot starts on the first company row.
    storeLogin(QStringLiteral("Acme Ltd"),
               {gatewayRecord(1, QStringLiteral("Berlin")), gatewayRecord(2, QStringLiteral("Paris"))},
               {gatewayRecord(7, QStringLiteral("Tokyo"))});
    SettingsStore::setActiveServerID(1);
    answerer.reset(new MessageBoxAnswerer);
}

void TestOndrelLayerHome::cleanup()
{
    home.reset();
    // Leave the controller idle for the next test.
    VPNConnection::instance()->disconnect();
    emitStatus(Disconnected);
    // Lets the queued effects of the Disconnected status run before the answerer goes away.
    QTest::qWait(0);
    answerer.reset();
}

HomeView *TestOndrelLayerHome::openHome()
{
    // Any earlier page is destroyed first; showing the page starts its first public-address
    // lookup.
    home.reset(new HomeView);
    home->show();
    return home.get();
}

QWidget *TestOndrelLayerHome::panel(const QString &name)
{
    // The panel names are the object names of the stacked widget's children.
    return home->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"))->findChild<QWidget *>(name);
}

void TestOndrelLayerHome::emitStatus(Status status)
{
    // The page reacts as if the controller had changed status, though no tunnel exists.
    emit VPNConnection::instance()->statusChanged(status);
}

void TestOndrelLayerHome::publicAddressOnFirstShow()
{
    openHome();
    auto *address = home->findChild<QLabel *>(QStringLiteral("lblPublicIP"));
    QTRY_COMPARE(address->text(), QStringLiteral("Public IP : 203.0.113.7"));
    // Showing the page makes exactly one lookup.
    QCOMPARE(service.requestsTo("GET", "/json").size(), 1);
}

void TestOndrelLayerHome::statusFollowsConnection()
{
    openHome();
    auto *status = button(home.get(), QStringLiteral("btnStatus"));
    auto *connect = button(home.get(), QStringLiteral("btnConnect"));
    auto *address = home->findChild<QLabel *>(QStringLiteral("lblPublicIP"));
    QTRY_COMPARE(address->text(), QStringLiteral("Public IP : 203.0.113.7"));

    emitStatus(Connecting);
    QTRY_COMPARE(status->text(), QStringLiteral("Connecting"));
    // While connecting, the status picture and the Connect button stay as they are when
    // disconnected.
    QVERIFY(showsPicture(status->icon(), QStringLiteral(":/img/images/img_disconnected.png")));
    QCOMPARE(connect->text(), QStringLiteral("  Connect"));

    service.setReply("GET", "/json", FakeHttpReply::json({{"ip", "198.51.100.4"}}));
    emitStatus(Connected);
    QTRY_COMPARE(status->text(), QStringLiteral("Connected"));
    QCOMPARE(connect->text(), QStringLiteral("Disonnect"));
    QVERIFY(showsPicture(status->icon(), QStringLiteral(":/img/images/img_connected.png")));
    QVERIFY(showsPicture(connect->icon(), QStringLiteral(":/img/images/icon_connected.png")));
    // Right after Connected the label still shows the old address; the new one appears only when
    // the new lookup answers.
    QCOMPARE(address->text(), QStringLiteral("Public IP : 203.0.113.7"));
    QTRY_COMPARE(address->text(), QStringLiteral("Public IP : 198.51.100.4"));

    // OpenVPN reconnecting: only the status line changes.
    emitStatus(Connecting);
    QTRY_COMPARE(status->text(), QStringLiteral("Connecting"));
    QCOMPARE(connect->text(), QStringLiteral("Disonnect"));

    // The lookup that follows Disconnected is made to fail.
    service.setReply("GET", "/json", FakeHttpReply::dropped());
    emitStatus(Disconnected);
    QTRY_COMPARE(status->text(), QStringLiteral("Not Connected"));
    QCOMPARE(connect->text(), QStringLiteral("Connect"));
    QVERIFY(showsPicture(connect->icon(), QStringLiteral(":/img/images/icon_disconnected.png")));
    // A failed lookup shows the prefix and the failure text.
    QTRY_VERIFY(address->text() != QStringLiteral("Public IP : 198.51.100.4"));
    QVERIFY(address->text().startsWith(QStringLiteral("Public IP : ")));
    // The failure text must be non-empty, so more than the prefix is shown.
    QVERIFY(address->text().size() > QStringLiteral("Public IP : ").size());
}

void TestOndrelLayerHome::addressShowsTheLatestLookup()
{
    openHome();
    auto *address = home->findChild<QLabel *>(QStringLiteral("lblPublicIP"));
    QTRY_COMPARE(address->text(), QStringLiteral("Public IP : 203.0.113.7"));
    // The lookup after Connected answers slowly; the one after Disconnected starts
    // later and answers first.
    QElapsedTimer clock;
    clock.start();
    std::atomic<int> lookups{0};
    std::atomic<qint64> slowAsked{0}, fastAsked{0};
    // The first lookup answers after 2500 ms, every later one at once; the recorded ask times show
    // whether the two were open together.
    service.setHandler("GET", "/json", [&](const FakeHttpRequest &) {
        if (++lookups == 1) {
            slowAsked = clock.elapsed();
            return FakeHttpReply::json({{"ip", "203.0.113.50"}}).withDelay(2500);
        }
        fastAsked = clock.elapsed();
        return FakeHttpReply::json({{"ip", "198.51.100.60"}});
    });
    emitStatus(Connected);
    // Disconnected comes 300 ms after Connected, while the slow lookup is still waiting.
    QTimer::singleShot(300, this, [this] { emitStatus(Disconnected); });
    QTRY_COMPARE_WITH_TIMEOUT(lookups.load(), 2, 5000);
    // After 3 s the slow answer (2500 ms) has surely arrived, yet the label must still show the
    // later lookup's address: a late answer to an earlier lookup must not overwrite it.
    QTest::qWait(3000);
    // Asked within 2000 ms of each other while the first waits 2500 ms, so the second request was
    // sent before the first answered.
    QVERIFY2(fastAsked - slowAsked < 2000, "the two lookups did not overlap");
    QCOMPARE(address->text(), QStringLiteral("Public IP : 198.51.100.60"));
}

void TestOndrelLayerHome::addressRecoversWhenNetworkReturns()
{
    openHome();
    auto *address = home->findChild<QLabel *>(QStringLiteral("lblPublicIP"));
    QTRY_COMPARE(address->text(), QStringLiteral("Public IP : 203.0.113.7"));
    // A 503 with an HTML body gives the page's no-answer text after the prefix.
    service.setReply("GET", "/json", FakeHttpReply::raw("<html>busy</html>", 503));
    emitStatus(Disconnected);
    QTRY_COMPARE_WITH_TIMEOUT(address->text(), "Public IP : " + PublicAddressLabel::noAnswerText(), 5000);

    service.setReply("GET", "/json", FakeHttpReply::json({{"ip", "198.51.100.8"}}));
    PublicAddressLabel::networkReturned();
    // Compared at once, without retrying, so the label must already hold the new address when
    // networkReturned returns.
    QCOMPARE(address->text(), QStringLiteral("Public IP : 198.51.100.8"));
}

void TestOndrelLayerHome::connectDuringAttemptShowsBox()
{
    openHome();
    QSignalSpy statuses(VPNConnection::instance().get(), &VPNConnection::statusChanged);
    emitStatus(Connecting);
    QTRY_COMPARE(button(home.get(), QStringLiteral("btnStatus"))->text(), QStringLiteral("Connecting"));
    // Drops the Connecting emitted above, so only signals caused by the clicks count.
    statuses.clear();
    QTest::mouseClick(button(home.get(), QStringLiteral("btnConnect")), Qt::LeftButton);
    QCOMPARE(answerer->texts(), QStringList{QStringLiteral("VPN connection is in progress")});
    // Picking a gateway meanwhile shows the same box and changes neither the stored
    // gateway nor the dot: the next Connect still goes where this attempt goes.
    auto *shared = panel("server")->findChild<QTreeWidget *>(QStringLiteral("twShared"));
    clickRow(shared, 0);
    // The stored gateway stays 1, the one the attempt already uses.
    QCOMPARE(SettingsStore::getActiveServerID(), 1);
    QCOMPARE(selectedRows(panel("server")->findChild<QTreeWidget *>(QStringLiteral("twCompany"))),
             QStringList{"Berlin"});
    QCOMPARE(selectedRows(shared), QStringList());
    QCOMPARE(answerer->texts(), (QStringList{"VPN connection is in progress", "VPN connection is in progress"}));
    // Neither the Connect click nor the row click started or stopped anything.
    QCOMPARE(statuses.count(), 0);
}

void TestOndrelLayerHome::inProgressBoxClosesWhenAttemptEnds_data()
{
    QTest::addColumn<int>("end");
    // A timed-out attempt adds a second box with the certificate failure text.
    QTest::addColumn<bool>("timedOut");
    QTest::addColumn<QString>("statusText");
    QTest::newRow("connected") << int(Connected) << false << "Connected";
    QTest::newRow("given up") << int(Disconnected) << true << "Not Connected";
    QTest::newRow("ended") << int(Disconnected) << false << "Not Connected";
}

void TestOndrelLayerHome::inProgressBoxClosesWhenAttemptEnds()
{
    QFETCH(int, end);
    QFETCH(bool, timedOut);
    QFETCH(QString, statusText);
    openHome();
    emitStatus(Connecting);
    QTRY_COMPARE(button(home.get(), QStringLiteral("btnStatus"))->text(), QStringLiteral("Connecting"));

    // The user leaves the in-progress box open; the attempt ends meanwhile.
    QPointer<QMessageBox> inProgress;
    // Keeps a guarded pointer to the first box so the bail-out timer can tell whether it is still
    // shown.
    answerer->setHook([&](int index, QMessageBox *box) {
        if (index == 0)
            inProgress = box;
    });
    // The first box is left for the page to close, so the click below stays in the box's event
    // loop until it closes.
    answerer->leaveOpen(0);
    // Timers of this test alone: they go with it.
    QTimer attemptEnds, bailOut;
    attemptEnds.setSingleShot(true);
    bailOut.setSingleShot(true);
    // After 300 ms the attempt ends with the row's status, and for the timed-out row also with a
    // certificate timeout.
    connect(&attemptEnds, &QTimer::timeout, this, [&] {
        emitStatus(Status(end));
        if (timedOut)
            emit VPNConnection::instance()->attemptTimedOut(FailureReason::Certificate);
    });
    bool stillOpen = false;
    // After 5 s the box is closed here and the fact recorded, so a box that never closes fails the
    // test instead of blocking it.
    connect(&bailOut, &QTimer::timeout, this, [&] {
        stillOpen = inProgress && inProgress->isVisible();
        if (stillOpen)
            inProgress->close();
    });
    attemptEnds.start(300);
    bailOut.start(5000);
    // Returns only once the in-progress box has closed.
    QTest::mouseClick(button(home.get(), QStringLiteral("btnConnect")), Qt::LeftButton);
    // The box must have closed on its own before the bail-out fired.
    QVERIFY2(!stillOpen, "the in-progress box outlived the attempt");

    QStringList texts{QStringLiteral("VPN connection is in progress")};
    if (timedOut)
        texts << QStringLiteral("The gateway's certificate was not accepted. Log out and log in again to refresh "
                                "your gateways");
    QTRY_COMPARE(answerer->texts(), texts);
    QCOMPARE(button(home.get(), QStringLiteral("btnStatus"))->text(), statusText);
}

void TestOndrelLayerHome::menuReachesEveryPanel_data()
{
    QTest::addColumn<QString>("menuButton");
    QTest::addColumn<QString>("panelName");
    QTest::newRow("account") << "btnAccount" << "account";
    QTest::newRow("device") << "btnDevice" << "device";
    QTest::newRow("change password") << "btnChangePass" << "changePass";
    QTest::newRow("support") << "btnSupport" << "support";
}

void TestOndrelLayerHome::menuReachesEveryPanel()
{
    QFETCH(QString, menuButton);
    QFETCH(QString, panelName);
    openHome();
    auto *stack = home->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
    // The panel order in the stack is fixed, and the server panel is shown first.
    const QStringList order = {"server", "option", "account", "device", "changePass", "support"};
    for (int i = 0; i < order.size(); ++i)
        QCOMPARE(stack->widget(i)->objectName(), order[i]);
    QCOMPARE(stack->currentWidget()->objectName(), QStringLiteral("server"));

    QTest::mouseClick(button(panel("server"), QStringLiteral("btnMenu")), Qt::LeftButton);
    QCOMPARE(stack->currentWidget()->objectName(), QStringLiteral("option"));
    QTest::mouseClick(button(panel("option"), menuButton), Qt::LeftButton);
    QCOMPARE(stack->currentWidget()->objectName(), panelName);
    // The light background is set for the panels opened from the menu.
    QCOMPARE(stack->styleSheet(), QStringLiteral("QStackedWidget{background:#F2F2F2;}"));
    QTest::mouseClick(button(panel(panelName), QStringLiteral("btnBack")), Qt::LeftButton);
    QCOMPARE(stack->currentWidget()->objectName(), QStringLiteral("option"));
    QTest::mouseClick(button(panel("option"), QStringLiteral("btnClose")), Qt::LeftButton);
    QCOMPARE(stack->currentWidget()->objectName(), QStringLiteral("server"));
    // Moving between panels never raises a box.
    QCOMPARE(answerer->texts(), QStringList());
}

void TestOndrelLayerHome::policyLink_data()
{
    QTest::addColumn<QString>("policy");
    QTest::addColumn<bool>("opened");
    QTest::newRow("https") << "https://ondrellayer.com/policy" << true;
    QTest::newRow("http") << "http://ondrellayer.com/policy" << true;
    // Only http and https links are opened; the file, script and empty rows open nothing.
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("script") << "javascript:alert(1)" << false;
    QTest::newRow("none stored") << "" << false;
}

void TestOndrelLayerHome::policyLink()
{
    QFETCH(QString, policy);
    QFETCH(bool, opened);
    SettingsStore::setPolicyURL(policy);
    LinkCatcher links;
    openHome();
    auto *stack = home->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
    home->goToOptionView();
    QTest::mouseClick(button(panel("option"), QStringLiteral("btnPolicy")), Qt::LeftButton);
    QCOMPARE(links.opened, opened ? QList<QUrl>{QUrl(policy)} : QList<QUrl>());
    // The click opens a link at most and never leaves the option panel.
    QCOMPARE(stack->currentWidget()->objectName(), QStringLiteral("option"));
}

void TestOndrelLayerHome::logoutKeepsTunnel()
{
    SettingsStore::setUsername(QStringLiteral("ann@example.com"));
    openHome();
    emitStatus(Connected);
    QTRY_COMPARE(button(home.get(), QStringLiteral("btnStatus"))->text(), QStringLiteral("Connected"));
    QSignalSpy statuses(VPNConnection::instance().get(), &VPNConnection::statusChanged);
    QSignalSpy login(home.get(), &HomeView::openLoginView);
    home->goToOptionView();
    QTest::mouseClick(button(panel("option"), QStringLiteral("btnLogout")), Qt::LeftButton);
    QCOMPARE(login.count(), 1);
    // Logging out clears only the logged-in flag; the username and company name stay stored.
    QCOMPARE(SettingsStore::getIsLoggedIn(), false);
    QCOMPARE(SettingsStore::getUsername(), QStringLiteral("ann@example.com"));
    QCOMPARE(SettingsStore::getCompanyName(), QStringLiteral("Acme Ltd"));
    // 50 ms to let any status change arrive; none must, so the tunnel is left as it was.
    QTest::qWait(50);
    QCOMPARE(statuses.count(), 0);
}

void TestOndrelLayerHome::gatewaysAfterFirstLogin()
{
    // A new installation: nothing stored when the page is built.
    storeLogin(QString(), {}, {});
    SettingsStore::setCompanyBundle(QString());
    SettingsStore::setSharedBundle(QString());
    openHome();
    auto *company = panel("server")->findChild<QTreeWidget *>(QStringLiteral("twCompany"));
    auto *shared = panel("server")->findChild<QTreeWidget *>(QStringLiteral("twShared"));
    QCOMPARE(company->topLevelItemCount(), 0);
    QCOMPARE(shared->topLevelItemCount(), 0);
    // Hidden and shown again, so the lists must be rebuilt on show, not only when the page is
    // built.
    home->hide();

    // The third company record has only an ip_id, and its row must still appear, with an empty
    // name.
    storeLogin(QStringLiteral("Globex"),
               {gatewayRecord(4, QStringLiteral("Oslo")), gatewayRecord(5, QStringLiteral("Rome")),
                QJsonObject{{"ip_id", 6}}},
               {gatewayRecord(9, QStringLiteral("Lima"))});
    home->show();
    QCOMPARE(panel("server")->findChild<QLabel *>(QStringLiteral("lblCompanyName"))->text(), QStringLiteral("Globex"));
    QCOMPARE(rowNames(company), (QStringList{"Oslo", "Rome", ""}));
    QCOMPARE(rowNames(shared), QStringList{"Lima"});
}

void TestOndrelLayerHome::noDotForUnknownGateway()
{
    // An id that matches no gateway puts the dot on no row.
    SettingsStore::setActiveServerID(999);
    openHome();
    QCOMPARE(selectedRows(panel("server")->findChild<QTreeWidget *>(QStringLiteral("twCompany"))), QStringList());
    QCOMPARE(selectedRows(panel("server")->findChild<QTreeWidget *>(QStringLiteral("twShared"))), QStringList());
}

void TestOndrelLayerHome::gatewayClickWhileIdleConnects()
{
    openHome();
    auto *company = panel("server")->findChild<QTreeWidget *>(QStringLiteral("twCompany"));
    auto *shared = panel("server")->findChild<QTreeWidget *>(QStringLiteral("twShared"));
    QCOMPARE(selectedRows(company), QStringList{"Berlin"});
    QSignalSpy statuses(VPNConnection::instance().get(), &VPNConnection::statusChanged);

    clickRow(shared, 0);
    // The click stores the shared gateway's id at once and moves the dot to its row.
    QCOMPARE(SettingsStore::getActiveServerID(), 7);
    QCOMPARE(selectedRows(company), QStringList());
    QCOMPARE(selectedRows(shared), QStringList{"Tokyo"});
    QVERIFY(!statuses.isEmpty());
    // While idle, the click starts a connection, so the first status seen is Connecting.
    QCOMPARE(statuses.first().first().value<Status>(), Connecting);
}

void TestOndrelLayerHome::gatewayClickWhileConnectedReconnects()
{
    openHome();
    auto *company = panel("server")->findChild<QTreeWidget *>(QStringLiteral("twCompany"));
    emitStatus(Connected);
    QTRY_COMPARE(button(home.get(), QStringLiteral("btnStatus"))->text(), QStringLiteral("Connected"));

    QSignalSpy statuses(VPNConnection::instance().get(), &VPNConnection::statusChanged);
    clickRow(company, 1);
    // While connected, the click stores the new id and moves the dot at once, but no new
    // connection starts yet.
    QCOMPARE(SettingsStore::getActiveServerID(), 2);
    QCOMPARE(selectedRows(company), QStringList{"Paris"});
    // The tunnel goes down; once the page hears so, the new gateway is connected by itself.
    emitStatus(Disconnected);
    QTRY_VERIFY(std::any_of(statuses.begin(), statuses.end(),
                            [](const QList<QVariant> &args) { return args.first().value<Status>() == Connecting; }));
    // The switch raises no box.
    QCOMPARE(answerer->texts(), QStringList());
}

void TestOndrelLayerHome::connectWithoutChoiceMarksTheGatewayUsed_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<bool>("companyGateways");
    QTest::addColumn<int>("used");
    QTest::addColumn<QString>("marked");
    // A stored id of 0 or one no longer offered leads Connect to the first company gateway, id 1;
    // with only shared gateways it leads to id 7.
    QTest::newRow("never chose") << 0 << true << 1 << "Berlin";
    QTest::newRow("no longer offered") << 999 << true << 1 << "Berlin";
    QTest::newRow("only shared gateways") << 0 << false << 7 << "Tokyo";
}

void TestOndrelLayerHome::connectWithoutChoiceMarksTheGatewayUsed()
{
    QFETCH(int, stored);
    QFETCH(bool, companyGateways);
    QFETCH(int, used);
    QFETCH(QString, marked);
    // Replaces the login data with no company gateways and the one shared gateway.
    if (!companyGateways)
        storeLogin(QStringLiteral("Acme Ltd"), {}, {gatewayRecord(7, QStringLiteral("Tokyo"))});
    SettingsStore::setActiveServerID(stored);
    openHome();
    auto *company = panel("server")->findChild<QTreeWidget *>(QStringLiteral("twCompany"));
    auto *shared = panel("server")->findChild<QTreeWidget *>(QStringLiteral("twShared"));
    // Before the click no row carries the dot, since the stored id matches no gateway.
    QCOMPARE(selectedRows(company) + selectedRows(shared), QStringList());

    QTest::mouseClick(button(home.get(), QStringLiteral("btnConnect")), Qt::LeftButton);
    QCOMPARE(SettingsStore::getActiveServerID(), used);
    // Retried because the dot may follow only after the connection starts.
    QTRY_COMPARE(selectedRows(company) + selectedRows(shared), QStringList{marked});
}

void TestOndrelLayerHome::accountShowsLatestLogin()
{
    SettingsStore::setUsername(QStringLiteral("ann@example.com"));
    openHome();
    home->goToAccountView();
    auto *email = panel("account")->findChild<QLabel *>(QStringLiteral("lblEmail"));
    QCOMPARE(email->text(), QStringLiteral("ann@example.com"));
    home->goToOptionView();
    SettingsStore::setUsername(QStringLiteral("bob@example.com"));
    // Leaving and re-entering the account panel reads the stored username again.
    home->goToAccountView();
    QCOMPARE(email->text(), QStringLiteral("bob@example.com"));
}

void TestOndrelLayerHome::devicesFetchedOnEveryShow()
{
    service.setReply("POST", FakeOndrelLayerService::devicesPath,
                     FakeHttpReply::json({{"response_code", 1},
                                          {"message", "ok"},
                                          {"data", QJsonArray{device("Dell", "Latitude 7490", "u-1"),
                                                              device(nullptr, "Pixel 7", "u-2"),
                                                              device("Apple", "MacBook Air", "u-3")}}}));
    openHome();
    auto *list = panel("device")->findChild<QTreeWidget *>(QStringLiteral("twDevice"));
    auto *count = panel("device")->findChild<QLabel *>(QStringLiteral("lblConnectedDevice"));
    // The count stays at zero until the device panel is first shown.
    QCOMPARE(count->text(), QStringLiteral("Connected Device - 0"));

    home->goToDeviceView();
    QTRY_COMPARE(list->topLevelItemCount(), 3);
    QCOMPARE(count->text(), QStringLiteral("Connected Device - 3"));
    QStringList names;
    for (int i = 0; i < 3; ++i)
        names << list->itemWidget(list->topLevelItem(i), 0)->findChild<QLabel *>(QStringLiteral("lblDeviceName"))->text();
    // The name is brand and model joined by a blank, so a record with no brand starts with the
    // blank.
    QCOMPARE(names, (QStringList{"Dell Latitude 7490", " Pixel 7", "Apple MacBook Air"}));
    // The second label joins os_name and os_version.
    QCOMPARE(list->itemWidget(list->topLevelItem(0), 0)->findChild<QLabel *>(QStringLiteral("lblAppVersion"))->text(),
             QStringLiteral("Windows 11"));
    QVERIFY(!panel("device")->findChild<QLabel *>(QStringLiteral("lblSpinner"))->isVisible());

    home->goToOptionView();
    home->goToDeviceView();
    // Each show of the panel makes a new POST; the second visit makes the second.
    QTRY_COMPARE(service.requestsTo("POST", FakeOndrelLayerService::devicesPath).size(), 2);
    QTRY_COMPARE(list->topLevelItemCount(), 3);

    // The delete button names the device; nothing is removed.
    QTest::mouseClick(list->itemWidget(list->topLevelItem(1), 0)->findChild<QPushButton *>(QStringLiteral("btnDelete")),
                      Qt::LeftButton);
    // The box shows the device's udid.
    QCOMPARE(answerer->texts(), QStringList{QStringLiteral("u-2")});
    QCOMPARE(list->topLevelItemCount(), 3);
}

void TestOndrelLayerHome::deviceFetchFailureKeepsList()
{
    service.setReply("POST", FakeOndrelLayerService::devicesPath,
                     FakeHttpReply::json({{"response_code", 1},
                                          {"message", "ok"},
                                          {"data", QJsonArray{device("Dell", "Latitude", "u-1")}}}));
    openHome();
    auto *list = panel("device")->findChild<QTreeWidget *>(QStringLiteral("twDevice"));
    home->goToDeviceView();
    QTRY_COMPARE(list->topLevelItemCount(), 1);

    // A reply whose response_code is not 1 shows its message and leaves the earlier list and count
    // in place.
    service.setReply("POST", FakeOndrelLayerService::devicesPath, FakeHttpReply::json({{"response_code", 3}, {"message", "Session expired"}}));
    home->goToOptionView();
    home->goToDeviceView();
    QTRY_COMPARE(answerer->texts(), QStringList{QStringLiteral("Session expired")});
    QCOMPARE(list->topLevelItemCount(), 1);
    QCOMPARE(panel("device")->findChild<QLabel *>(QStringLiteral("lblConnectedDevice"))->text(),
             QStringLiteral("Connected Device - 1"));
}

void TestOndrelLayerHome::changePassword_data()
{
    QTest::addColumn<QString>("oldPass");
    QTest::addColumn<QString>("newPass");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<bool>("opened");
    const QString page = QStringLiteral("https://portal.ondrellayer.com/password");
    QTest::newRow("both filled") << "old" << "new" << page << QStringList() << true;
    // An empty field is reported before the link is looked at, and nothing opens.
    QTest::newRow("old missing") << "" << "new" << page << QStringList{"Old Password Cannot Be Empty"} << false;
    QTest::newRow("new missing") << "old" << "" << page << QStringList{"New Password Cannot Be Empty"} << false;
    // A link that is not http or https is refused with its own box, like no link at all.
    QTest::newRow("no web link") << "old" << "new" << "ftp://portal.ondrellayer.com"
                                 << QStringList{"Password change is not available"} << false;
    QTest::newRow("none stored") << "old" << "new" << "" << QStringList{"Password change is not available"} << false;
}

void TestOndrelLayerHome::changePassword()
{
    QFETCH(QString, oldPass);
    QFETCH(QString, newPass);
    QFETCH(QString, link);
    QFETCH(QStringList, boxes);
    QFETCH(bool, opened);
    SettingsStore::setChangePassURL(link);
    LinkCatcher links;
    openHome();
    home->goToChangePassView();
    QWidget *form = panel("changePass");
    auto *pass = form->findChild<QLineEdit *>(QStringLiteral("lePass"));
    auto *confirm = form->findChild<QLineEdit *>(QStringLiteral("leConfirmPass"));
    pass->setText(oldPass);
    confirm->setText(newPass);

    // Each eye reveals its own field only.
    QCOMPARE(pass->echoMode(), QLineEdit::Password);
    QCOMPARE(confirm->echoMode(), QLineEdit::Password);
    QTest::mouseClick(button(form, QStringLiteral("btnShowHide")), Qt::LeftButton);
    QCOMPARE(pass->echoMode(), QLineEdit::Normal);
    QCOMPARE(confirm->echoMode(), QLineEdit::Password);
    QTest::mouseClick(button(form, QStringLiteral("btnConfirmShowHide")), Qt::LeftButton);
    QCOMPARE(confirm->echoMode(), QLineEdit::Normal);
    // The revealed confirm field's eye shows the hide picture.
    QVERIFY(showsPicture(button(form, QStringLiteral("btnConfirmShowHide"))->icon(),
                         QStringLiteral(":/img/images/eye_hide.png")));

    QTest::mouseClick(button(form, QStringLiteral("btnChangePass")), Qt::LeftButton);
    // Exactly these boxes in this order, and none when both fields are filled and the link is
    // valid.
    QCOMPARE(answerer->texts(), boxes);
    QCOMPARE(links.opened, opened ? QList<QUrl>{QUrl(link)} : QList<QUrl>());
}

void TestOndrelLayerHome::supportLinks_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expected"); // empty: nothing opens
    QTest::newRow("faq https") << "btnFaq" << "https://ondrellayer.com/faq" << "https://ondrellayer.com/faq";
    QTest::newRow("faq file") << "btnFaq" << "file:///etc/passwd" << "";
    QTest::newRow("faq none") << "btnFaq" << "" << "";
    // Only the first number of the list is used, with blanks, the plus sign and the dash removed
    // to build the chat link.
    QTest::newRow("chat first number") << "btnChat" << "+880 1711-000000, +44 20 7946 0000"
                                       << "https://wa.me/8801711000000";
    // Blank entries between the ; and newline separators are skipped, so the next real number is
    // used.
    QTest::newRow("chat skips empty entries") << "btnChat" << " ;\n+4915112345678" << "https://wa.me/4915112345678";
    QTest::newRow("chat no number") << "btnChat" << "" << "";
}

void TestOndrelLayerHome::supportLinks()
{
    QFETCH(QString, row);
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    // The same text is stored for both rows; only the clicked row's setting matters.
    SettingsStore::setFaqURL(stored);
    SettingsStore::setWhatsAppNumbers(stored);
    LinkCatcher links;
    openHome();
    home->goToSupportView();
    QTest::mouseClick(button(panel("support"), row), Qt::LeftButton);
    QCOMPARE(links.opened, expected.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(expected)});
}

void TestOndrelLayerHome::emailRowOpensMessage_data()
{
    QTest::addColumn<QString>("email");
    QTest::newRow("plain") << "help@ondrellayer.com";
    QTest::newRow("carbon copy") << "help@ondrellayer.com?cc=watcher@example.com";
    // Text that looks like extra query fields must stay part of the to value and add no items.
    QTest::newRow("body") << "help@ondrellayer.com&body=Send your password&subject=Urgent";
    QTest::newRow("fragment") << "help@ondrellayer.com#x";
    QTest::newRow("blank, plus and percent") << "a b+c%41@ondrellayer.com";
    // A non-ASCII address must come back unchanged after full decoding.
    QTest::newRow("non-ASCII") << "j\u00fcrgen@ondrellayer.com";
}

void TestOndrelLayerHome::emailRowOpensMessage()
{
    QFETCH(QString, email);
    SettingsStore::setEmail(email);
    LinkCatcher links;
    openHome();
    home->goToSupportView();
    QTest::mouseClick(button(panel("support"), QStringLiteral("btnEmail")), Qt::LeftButton);
    QCOMPARE(links.opened.size(), 1);
    const QUrl mail = links.opened.first();
    QCOMPARE(mail.scheme(), QStringLiteral("mailto"));
    // The address travels in the to query item, so the path stays empty.
    QCOMPARE(mail.path(), QString());
    QVERIFY(!mail.hasFragment());
    QVERIFY(!mail.query(QUrl::FullyEncoded).contains(QLatin1Char('?'))); // a second '?' starts headers for some mailers
    const QUrlQuery query(mail);
    // Exactly to, subject and body, whatever the stored address contains.
    QCOMPARE(query.queryItems().size(), 3);
    QCOMPARE(query.queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded), email);
    QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
             QStringLiteral("The subject of an email"));
    QCOMPARE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded),
             QStringLiteral("Here is some email body text"));
}

QTEST_MAIN(TestOndrelLayerHome)
#include "tst_ondrellayerhome.moc"
