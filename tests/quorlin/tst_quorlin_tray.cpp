/*
 * Runs MainView under a real X display with a tray host, so the QSystemTrayIcon is shown, clicked
 * with xdotool and read back through its context menu. Status changes are injected by emitting
 * VPNConnection's statusChanged directly, and OpenVPN is replaced by FakeManagementPeer, whose
 * script a test sets before installing it. cleanup returns the shared VPNConnection to
 * Disconnected after each test so the next one starts idle. The tests cover the menu and icon per
 * status, clicks on the icon, a refused server check, presses during a check and Quit in each
 * state.
 */
#include "displaysession.h"
#include "fakemanagementpeer.h"
#include "homeview.h"
#include "mainview.h"
#include "messageboxanswerer.h"
#include "openvpnrunner.h"
#include "quorlinbackend.h"
#include "resources.h"
#include "settingsstore.h"
#include "status.h"
#include "vpnconnection.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QtTest>

// The tray as users get it: a real X server with a tray host (see DisplaySession).
class TestQuorlinTray : public QObject
{
    Q_OBJECT

    static QSystemTrayIcon *trayOf(MainView &window) { return window.findChild<QSystemTrayIcon *>(); }

    // Entry texts in menu order; the tests expect "Quit" first and the connect entry second.
    static QStringList menuTexts(QSystemTrayIcon *tray)
    {
        QStringList texts;
        for (QAction *action : tray->contextMenu()->actions())
            texts << action->text();
        return texts;
    }

    // value gives a null action for an index past the end instead of failing inside the lookup.
    static QAction *entry(QSystemTrayIcon *tray, int index) { return tray->contextMenu()->actions().value(index); }

    static bool sameIcon(const QIcon &icon, const QString &path)
    {
        // Rendered at 32 by 32 and compared pixel for pixel, as QIcon offers no comparison of its
        // own.
        return icon.pixmap(32, 32).toImage() == QIcon(path).pixmap(32, 32).toImage();
    }

    // Emitting the singleton's signal from outside imitates a status change without any tunnel
    // behind it.
    static void emitStatus(Status status) { emit VPNConnection::instance()->statusChanged(status); }

    static bool xdotool(const QStringList &arguments)
    {
        // execute waits for xdotool to finish; a failed start or a nonzero exit both count as
        // failure.
        return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
    }

    static void clickTray(QSystemTrayIcon *tray, const QStringList &click)
    {
        // Screen coordinates from the icon's geometry, meaningful only once the tray host has
        // placed the icon.
        const QPoint centre = tray->geometry().center();
        QVERIFY(xdotool({"mousemove", "--sync", QString::number(centre.x()), QString::number(centre.y())}));
        // A failed QVERIFY here records the failure and returns from this helper only; the calling
        // test goes on.
        QVERIFY(xdotool(QStringList{"click"} + click));
    }

    // Chosen server 7 in the cache, configuration pointing at nothing in particular.
    static void cacheServer()
    {
        // One server with id 7 in the cached bundle, the active id pointing at it, plus stored
        // credentials, so Connect has everything it reads locally.
        SettingsStore::setIPBundle(QString::fromUtf8(
            QJsonDocument(QJsonArray{QuorlinBackend::server(7, QStringLiteral("client\ndev null\n"))}).toJson()));
        SettingsStore::setActiveServerID(7);
        SettingsStore::setUsername(QStringLiteral("alex"));
        SettingsStore::setPassword(QStringLiteral("secret"));
    }

    // Fake OpenVPN programs still running as children of this test.
    static int peersRunning()
    {
        int count = 0;
        const QString self = QString::number(QCoreApplication::applicationPid());
        // Cut to 15 characters because the kernel keeps at most 15 in a process's comm field.
        const QString peerName = QFileInfo(FakeManagementPeer::program()).fileName().left(15);
        for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QString line = QString::fromLatin1(stat.readAll());
            // pid (comm) state ppid ...
            const QString comm = line.section(QLatin1Char('('), 1).section(QLatin1Char(')'), 0, 0);
            // After the ")" the fields start with state then parent pid, so rest 0 is the state
            // letter and rest 1 the parent.
            const QStringList rest = line.section(QLatin1Char(')'), 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // Zombies, state "Z", have exited but are not yet reaped, so they are not counted as
            // running.
            if (comm == peerName && rest.value(1) == self && rest.value(0) != QLatin1String("Z"))
                ++count;
        }
        return count;
    }

private slots:
    void initTestCase()
    {
        initQuorlinResources();
        qRegisterMetaType<Status>("Status");
        // Every OpenVPN start in these tests runs the fake management peer instead.
        OpenVpnRunner::setProgram(FakeManagementPeer::program());
    }

    void cleanup()
    {
        // Leave the controller, and with it the connect guard, idle.
        VPNConnection::instance()->disconnect();
        emitStatus(Disconnected);
        // Lets pending reactions to the status run before the next test builds its window.
        QTest::qWait(0);
    }

    void menuFollowsStatus_data()
    {
        // Statuses are held as ints so a row can also carry 7, a value outside the enum.
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("icon");
        QTest::newRow("idle") << QList<int>{} << "Connect" << true << ":/img/images/tray_icon_disconnected.png";
        QTest::newRow("attempt") << QList<int>{Connecting} << "Connecting" << false
                                 << ":/img/images/tray_icon_connecting.png";
        QTest::newRow("connected") << QList<int>{Connecting, Connected} << "Disconnect" << true
                                   << ":/img/images/tray_icon_connected.png";
        QTest::newRow("down again") << QList<int>{Connecting, Connected, Disconnected} << "Connect" << true
                                    << ":/img/images/tray_icon_disconnected.png";
        // An unknown value leaves menu and icon as the preceding Connected set them.
        QTest::newRow("unknown value ignored") << QList<int>{Connected, 7} << "Disconnect" << true
                                               << ":/img/images/tray_icon_connected.png";
    }

    void menuFollowsStatus()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(QString, text);
        QFETCH(bool, enabled);
        QFETCH(QString, icon);
        QuorlinBackend backend;
        QVERIFY(backend.start());
        MainView window;
        QSystemTrayIcon *tray = trayOf(window);
        QVERIFY(tray);
        QVERIFY(tray->isVisible());
        // The icon starts with an empty tooltip.
        QVERIFY(tray->toolTip().isEmpty());

        for (int status : statuses)
            emitStatus(Status(status));
        // QTRY gives the menu time to follow the last status; Quit stays first and only the second
        // entry changes.
        QTRY_COMPARE(menuTexts(tray), QStringList({"Quit", text}));
        QCOMPARE(entry(tray, 1)->isEnabled(), enabled);
        QVERIFY(entry(tray, 0)->isEnabled());
        QVERIFY(sameIcon(tray->icon(), icon));
    }

    void clicksOnTheIcon()
    {
        QuorlinBackend backend;
        QVERIFY(backend.start());
        backend.serveBootstrap(); // the window opens on the splash page
        MainView window;
        QSystemTrayIcon *tray = trayOf(window);
        QVERIFY(tray);
        // The icon has its place once the tray host has embedded it.
        QTRY_VERIFY_WITH_TIMEOUT(tray->geometry().isValid() && tray->geometry().topLeft() != QPoint(0, 0), 20000);
        QList<QSystemTrayIcon::ActivationReason> activated;
        connect(tray, &QSystemTrayIcon::activated, this,
                [&](QSystemTrayIcon::ActivationReason reason) { activated << reason; });

        // Button 1 once is reported as Trigger, and half a second later the window is still
        // hidden.
        clickTray(tray, {"1"});
        QTRY_COMPARE(activated.count(), 1);
        QCOMPARE(activated.first(), QSystemTrayIcon::Trigger);
        QTest::qWait(500);
        QVERIFY(!window.isVisible());

        // Two clicks 60 ms apart form a double click, which shows the window.
        clickTray(tray, {"--repeat", "2", "--delay", "60", "1"});
        QTRY_VERIFY(window.isVisible());

        // Button 3 opens the context menu; it is hidden again so it does not stay open into the
        // next test.
        clickTray(tray, {"3"});
        QTRY_VERIFY(tray->contextMenu()->isVisible());
        QCOMPARE(menuTexts(tray), QStringList({"Quit", "Connect"}));
        tray->contextMenu()->hide();
    }

    void refusedServerCheckShowsTheMessage()
    {
        QuorlinBackend backend;
        QVERIFY(backend.start());
        cacheServer();
        backend.serveServerCheck(QStringLiteral("error"), QStringLiteral("Server is full"));
        MainView window;
        QSystemTrayIcon *tray = trayOf(window);
        QVERIFY(tray);
        // The spy on the shared controller must stay empty: a refused check starts no attempt.
        QSignalSpy statuses(VPNConnection::instance().get(), &VPNConnection::statusChanged);
        MessageBoxAnswerer boxes;

        // The checks follow trigger with no wait, so the server check and its box must be finished
        // when trigger returns.
        entry(tray, 1)->trigger();

        QCOMPARE(boxes.texts(), QStringList{"Server is full"});
        QCOMPARE(boxes.at(0).buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        const QVector<FakeHttpRequest> checks = backend.service.requestsTo("POST", "/servers/connection");
        QCOMPARE(checks.size(), 1);
        // The check sends the cached active id, 7, as server_id.
        QVERIFY(checks.first().formItems().contains({QStringLiteral("server_id"), QStringLiteral("7")}));
        // 100 ms gives any late status change time to arrive before the count is read.
        QTest::qWait(100);
        QCOMPARE(statuses.count(), 0);
        QCOMPARE(menuTexts(tray), QStringList({"Quit", "Connect"}));
        QVERIFY(entry(tray, 1)->isEnabled());
    }

    // The tray's Connect and the home page's button share one guard: while the
    // first server check waits, further presses of either start nothing.
    void pressesDuringTheCheckAreIgnored()
    {
        QuorlinBackend backend;
        QVERIFY(backend.start());
        cacheServer();
        // The refusal is held back 1500 ms, longer than the timed presses at 300 and 600 ms, so
        // both land while the first check is open.
        backend.serveServerCheck(QStringLiteral("error"), QStringLiteral("Try later"), 1500);
        MainView window;
        QSystemTrayIcon *tray = trayOf(window);
        QVERIFY(tray);
        auto *homeButton = window.findChild<HomeView *>()->findChild<QPushButton *>(QStringLiteral("btnConnect"));
        QVERIFY(homeButton);
        MessageBoxAnswerer boxes;
        int pressed = 0;
        // pressed reaching 2 right after the first trigger shows both timers fired while that
        // trigger was still waiting.
        QTimer::singleShot(300, [&] {
            entry(tray, 1)->trigger();
            ++pressed;
        });
        QTimer::singleShot(600, [&] {
            homeButton->click();
            ++pressed;
        });

        entry(tray, 1)->trigger();

        QCOMPARE(pressed, 2);
        QCOMPARE(backend.requestsTo("POST", "/servers/connection"), 1);
        // One box only, from the single check.
        QCOMPARE(boxes.texts(), QStringList{"Try later"});
    }

    void quit_data()
    {
        QTest::addColumn<bool>("connectFirst");
        QTest::addColumn<bool>("reachConnected");
        QTest::newRow("idle") << false << false;
        QTest::newRow("attempt running") << true << false;
        QTest::newRow("connected") << true << true;
    }

    void quit()
    {
        QFETCH(bool, connectFirst);
        QFETCH(bool, reachConnected);
        QuorlinBackend backend;
        QVERIFY(backend.start());
        cacheServer();
        backend.serveServerCheck(QStringLiteral("success"), QString());
        FakeManagementPeer peer;
        // The peer accepts the management connection, expects "hold release", in the connected row
        // reports CONNECTED, then waits for the connection to close.
        peer.connect().expect("hold release\n");
        if (reachConnected)
            peer.send(">STATE:1,CONNECTED,SUCCESS,,127.0.0.1,1194,,\r\n");
        peer.waitClose();
        peer.install();

        MainView window;
        QSystemTrayIcon *tray = trayOf(window);
        QVERIFY(tray);
        QSignalSpy statuses(VPNConnection::instance().get(), &VPNConnection::statusChanged);
        if (connectFirst) {
            entry(tray, 1)->trigger();
            QTRY_COMPARE_WITH_TIMEOUT(entry(tray, 1)->text(), QString(reachConnected ? "Disconnect" : "Connecting"),
                                      20000);
            QTRY_VERIFY(peer.started());
        }
        // Statuses from the connect phase are dropped so the spy holds only what Quit causes.
        statuses.clear();

        // Quit from the menu, then see when the event loop ends.
        QTimer::singleShot(0, entry(tray, 0), &QAction::trigger);
        // The watchdog ends a hung loop with code 99, which the comparison with 0 then reports,
        // instead of blocking the run.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        watchdog.start(30000);
        const int code = QCoreApplication::exec();
        watchdog.stop();
        // What the window had seen when the loop ended: with a tunnel, the end of it.
        const QString entryAtExit = entry(tray, 1)->text();

        QCOMPARE(code, 0);
        QList<int> seen;
        for (const QList<QVariant> &args : statuses)
            seen << args.at(0).toInt();
        // A tunnel or an attempt is taken down first, and the program ends
        // only once its OpenVPN has.
        QCOMPARE(seen, connectFirst ? QList<int>{Disconnected} : QList<int>{});
        QCOMPARE(entryAtExit, QStringLiteral("Connect"));
        // No live fake OpenVPN left as a child of this test once the loop has ended.
        QCOMPARE(peersRunning(), 0);
    }
};

DISPLAY_SESSION_TEST_MAIN(TestQuorlinTray)
#include "tst_quorlin_tray.moc"
