/*
 * Tests the main window's tray icon. Its context menu holds Quit and a connect entry, and that
 * entry's text and enabled state follow the VPN controller's statusChanged signal. Triggering
 * Connect goes straight to the controller, with no backend request and no message box. Quit while
 * connected keeps the app running until a Disconnected status arrives. The controller is one
 * singleton shared by every test, so cleanup returns it to Disconnected, and entries are found by
 * their visible text.
 */
#include "displaysession.h"
#include "fakehttpservice.h"
#include "mainview.h"
#include "messageboxanswerer.h"
#include "pagefixture.h"
#include "resources.h"
#include "settingssandbox.h"
#include "settingsstore.h"
#include "vpnconnection.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QtTest>

class TestOndrelLayerTray : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void menuFollowsStatus();
    void connectStartsStoredGateway();
    void quitWhileConnectedWaitsForTunnel();

private:
    QAction *action(MainView &window, const QString &text);

    SettingsSandbox sandbox;
    FakeHttpService service;
};

void TestOndrelLayerTray::initTestCase()
{
    // Needed so QSignalSpy can hold Status arguments and value<Status>() can read them back in
    // connectStartsStoredGateway.
    qRegisterMetaType<Status>("Status");
    initOndrelLayerResources();
    QVERIFY(service.start());
    // Every request that reaches the fake gets this unusable body; connectStartsStoredGateway also
    // checks that no request was made at all.
    service.setFallback([](const FakeHttpRequest &) { return FakeHttpReply::raw("not a document"); });
    qputenv("MARVESSA_FIRESTORE_URL", service.baseUrl().toUtf8());
    qputenv("MARVESSA_PUBLIC_IP_URL", service.baseUrl().toUtf8());
    // Gateway 7 here is the id that connectStartsStoredGateway makes active before connecting.
    storeLogin(QStringLiteral("Acme Ltd"), {gatewayRecord(1, QStringLiteral("Berlin"))},
               {gatewayRecord(7, QStringLiteral("Tokyo"))});
}

void TestOndrelLayerTray::cleanup()
{
    // The singleton outlives each window, so without this a status left over from one test would
    // carry into the next MainView.
    VPNConnection::instance()->disconnect();
    emit VPNConnection::instance()->statusChanged(Disconnected);
    // Lets slots queued by the emit above run before the next test builds its window.
    QTest::qWait(0);
}

// Returns the first menu entry whose text matches exactly, or nullptr when there is no tray, no
// menu or no match. Because the connect entry is relabelled, looking up "Disconnect" also shows
// whether a Connected status has been applied.
QAction *TestOndrelLayerTray::action(MainView &window, const QString &text)
{
    auto *tray = window.findChild<QSystemTrayIcon *>();
    if (!tray || !tray->contextMenu())
        return nullptr;
    for (QAction *entry : tray->contextMenu()->actions()) {
        if (entry->text() == text)
            return entry;
    }
    return nullptr;
}

void TestOndrelLayerTray::menuFollowsStatus()
{
    MessageBoxAnswerer answerer;
    MainView window;
    auto *tray = window.findChild<QSystemTrayIcon *>();
    QVERIFY(tray);
    QVERIFY(tray->isVisible());
    QStringList entries;
    for (QAction *entry : tray->contextMenu()->actions())
        entries << entry->text();
    // Order matters: Quit first, so the connect entry sits at index 1.
    QCOMPARE(entries, (QStringList{"Quit", "Connect"}));
    // The same QAction is relabelled rather than replaced, so this one pointer is checked through
    // every step below.
    QAction *connect = tray->contextMenu()->actions().at(1);

    const struct {
        Status status;
        const char *text;
        bool enabled;
    } steps[] = {{Connecting, "Connecting", false}, {Connected, "Disconnect", true}, {Disconnected, "Connect", true}};
    for (const auto &step : steps) {
        emit VPNConnection::instance()->statusChanged(step.status);
        // QTRY_COMPARE keeps polling in case the menu update is delivered after the emit returns.
        QTRY_COMPARE(connect->text(), QString::fromLatin1(step.text));
        QCOMPARE(connect->isEnabled(), step.enabled);
    }
}

void TestOndrelLayerTray::connectStartsStoredGateway()
{
    SettingsStore::setActiveServerID(7);
    MessageBoxAnswerer answerer;
    MainView window;
    QAction *connect = action(window, QStringLiteral("Connect"));
    QVERIFY(connect);
    QSignalSpy statuses(VPNConnection::instance().get(), &VPNConnection::statusChanged);
    connect->trigger();
    // Straight to the controller: no backend call, no box.
    QVERIFY(!statuses.isEmpty());
    // No wait comes between trigger() and this check, so Connecting must be emitted during
    // trigger() itself.
    QCOMPARE(statuses.first().first().value<Status>(), Connecting);
    QCOMPARE(service.requestCount(), 0);
    // Gives a box that might be posted late time to appear before the answerer's list is checked.
    QTest::qWait(100);
    QCOMPARE(answerer.texts(), QStringList());
}

void TestOndrelLayerTray::quitWhileConnectedWaitsForTunnel()
{
    MessageBoxAnswerer answerer;
    MainView window;
    emit VPNConnection::instance()->statusChanged(Connected);
    // Waits until the window has applied Connected, shown by the relabelled entry.
    QTRY_COMPARE(action(window, QStringLiteral("Disconnect")) != nullptr, true);

    QEventLoop loop;
    bool downSent = false;
    // Quit is triggered from inside the local loop. If the app ended the loop at once, downSent
    // would still be false when exec returns.
    QTimer::singleShot(0, this, [&] {
        action(window, QStringLiteral("Quit"))->trigger();
        // Still running until the tunnel is reported down.
        QTimer::singleShot(200, this, [&] {
            downSent = true;
            emit VPNConnection::instance()->statusChanged(Disconnected);
        });
    });
    // A guard for an app that never quits: exit code 1 fails the QCOMPARE below, while a normal
    // quit returns 0.
    QTimer::singleShot(20000, &loop, [&] { loop.exit(1); });
    QCOMPARE(loop.exec(), 0);
    QVERIFY(downSent);
}

DISPLAY_SESSION_TEST_MAIN(TestOndrelLayerTray)
#include "tst_ondrellayertray.moc"
