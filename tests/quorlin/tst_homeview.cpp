/*
 * Drives the home page (HomeView) against a fake HTTP backend and a fake OpenVPN management peer,
 * then checks what its labels, buttons, server box and tabs show. Before each test, init starts
 * the backend, points the public-address lookup at it and stores two servers, 7 in Berlin and 8 in
 * Paris, with Berlin as the active one. Each test calls open() and waits for the first unprotected
 * address to appear. Afterwards cleanup tears down any tunnel before the backend is deleted. The
 * connection tests script a management peer per tunnel and then follow the status and address
 * labels through connect, disconnect, lookups that fail or overlap, and reconnects caused by
 * choosing another server.
 */
#include "fakemanagementpeer.h"
#include "messageboxanswerer.h"
#include "pagetesthelpers.h"
#include "quorlinbackend.h"

#include "canonicalprofile.h"
#include "countrydata.h"
#include "homeview.h"
#include "openvpnrunner.h"
#include "publicaddresslabel.h"
#include "requestdiscipline.h"
#include "resources.h"
#include "serverview.h"
#include "settingsstore.h"
#include "vpnconnection.h"

#include <QPushButton>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QtTest>

#include <atomic>
#include <functional>

namespace {

// What OpenVPN reads of a server's profile: the text written from its options.
QByteArray openVpnText(const QByteArray &profile)
{
    QByteArray text;
    QString problem;
    // On failure the result carries the problem text after "unreadable: ", so a comparison against
    // it fails and shows why.
    return CanonicalProfile::fromProfile(profile, &text, &problem) ? text : "unreadable: " + problem.toUtf8();
}
// Resource paths of the pictures expected on the connect button and the status label; the tests
// compare rendered pixels, not paths.
const QString kConnectedArt = ":/img/images/img_connected.png";
const QString kDisconnectedArt = ":/img/images/img_disconnected.png";
const QString kSelected = ":/img/images/icon_radio_selected.png";
const QString kUnselected = ":/img/images/icon_radio_unselected.png";
// Compared verbatim with the tab buttons' style sheets, so any change in spacing or order fails
// the tab tests.
const QString kTabSelected = "QPushButton{background:#4BE5B3; border-radius: 5px; color:#131313;}";
const QString kTabUnselected = "QPushButton{background:transparent;}";

bool iconShows(const QPushButton *button, const QString &path)
{
    // Renders both icons at 140x140 and compares the images, because a QIcon exposes no source
    // path to compare.
    return button->icon().pixmap(140, 140).toImage() == QIcon(path).pixmap(140, 140).toImage();
}

// A management peer that brings the tunnel up a little after the hand-shake and
// stays until the runner hangs up.
void tunnelComesUp(FakeManagementPeer &peer)
{
    // The 300 ms pause between the hold release and the CONNECTED state keeps the page in
    // "Connecting" long enough for the tests to see it.
    peer.connect()
        .expect("hold release\n")
        .sleep(300)
        .send(">STATE:1,CONNECTED,SUCCESS,,127.0.0.1,1194,,\r\n")
        .waitClose();
    peer.install();
}

// Looks at the page before every event the application delivers: whatever the
// page showed while the event loop ran is seen, however short (a timer can miss it).
class PageWatch : public QObject
{
public:
    explicit PageWatch(std::function<void()> look)
        : look(std::move(look))
    {
        // A filter on qApp is called for every event sent to any object; the destructor removes
        // it, so look never runs after the test's captured locals are gone.
        qApp->installEventFilter(this);
    }
    ~PageWatch() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject *, QEvent *) override
    {
        look();
        // Returning false lets every event through unchanged; the watch only observes.
        return false;
    }

    // Public so a test can call look() once more after the last event it cares about.
    std::function<void()> look;
};

QByteArray formValue(const FakeHttpRequest &request, const QString &name)
{
    // The first field with a matching name wins; if none matches, the empty result fails any
    // comparison with an expected server id.
    for (const auto &item : request.formItems()) {
        if (item.first == name)
            return item.second.toUtf8();
    }
    return {};
}
} // namespace

class HomeViewTest : public QObject
{
    Q_OBJECT

    QuorlinBackend *backend = nullptr;
    HomeView *home = nullptr;

    template <typename T>
    T *child(const char *name) const
    {
        // Searches the whole page tree by object name and gives nullptr when nothing matches.
        return home->findChild<T *>(name);
    }

    // The server rows have flags of the same name; this is the chosen server's.
    QLabel *flag() const { return child<QWidget>("infoHolder")->findChild<QLabel *>("lblFlag"); }
    QString status() const { return child<QLabel>("lblConnect")->text(); }
    QString address() const { return child<QLabel>("lblPublicIP")->text(); }

    void open()
    {
        // Each test builds a fresh page; cleanup deletes it.
        home = new HomeView;
        home->show();
        // Seeing the address from the backend's /json reply proves the page's first lookup has
        // completed.
        QTRY_COMPARE(address(), QString("Unprotected IP : 198.51.100.1"));
    }

    void waitIdle()
    {
        // Idle means both the label reads disconnected and no OpenVpnRunner child is left; each is
        // given up to 20 s.
        QTRY_COMPARE_WITH_TIMEOUT(status(), QString("VPN Disconnected"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!VPNConnection::instance()->findChild<OpenVpnRunner *>(), 20000);
    }

private slots:
    void initTestCase()
    {
        // Registered so QSignalSpy can record statusChanged, whose argument is a Status.
        qRegisterMetaType<Status>("Status");
        initQuorlinResources();
        initCountryResources();
        // Every tunnel the application starts runs the fake peer program, which plays the script
        // installed by the test.
        OpenVpnRunner::setProgram(FakeManagementPeer::program());
        // Guards the picture comparisons: if the two images were identical, selected and
        // unselected could not be told apart.
        QVERIFY(QImage(kSelected) != QImage(kUnselected));
        QVERIFY(QIcon(kConnectedArt).pixmap(140).toImage() != QIcon(kDisconnectedArt).pixmap(140).toImage());
    }

    void init()
    {
        backend = new QuorlinBackend;
        QVERIFY(backend->start());
        qputenv("MARVESSA_PUBLIC_IP_URL", backend->service.baseUrl().toUtf8());
        // open() waits for this address, 198.51.100.1.
        backend->service.setReply("GET", "/json", FakeHttpReply::json({{"ip", "198.51.100.1"}}));
        // The two profiles differ only in their remote host, so peer.config() shows which server a
        // tunnel was started for.
        const QJsonArray servers = {serverRecord(7, "Berlin", "Germany", "276", "dev null\nremote seven.test\n"),
                                    serverRecord(8, "Paris", "France", "250", "dev null\nremote eight.test\n")};
        // The stored bundle and the served list hold the same two servers, so the page sees the
        // same servers whichever source it reads.
        SettingsStore::setIPBundle(bundleText(servers));
        SettingsStore::setActiveServerID(7);
        SettingsStore::setUsername("alice");
        SettingsStore::setPassword("pw");
        backend->serveServerList("success", "", servers);
        backend->serveServerCheck("success", "", 300);
    }

    void cleanup()
    {
        // disconnect() is only called while a runner exists; the wait below lets it finish so the
        // next test's peer never meets this test's runner.
        if (VPNConnection::instance()->findChild<OpenVpnRunner *>())
            VPNConnection::instance()->disconnect();
        delete home;
        home = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(!VPNConnection::instance()->findChild<OpenVpnRunner *>(), 20000);
        // The backend is deleted only once no tunnel is left.
        delete backend;
        backend = nullptr;
    }

    void firstShow()
    {
        open();
        QCOMPARE(status(), QString("VPN Disconnected"));
        QCOMPARE(child<QLabel>("lblCountry")->text(), QString("Germany"));
        QCOMPARE(child<QLabel>("lblCity")->text(), QString("Berlin"));
        QVERIFY(showsPicture(flag(), flagPath(276)));
        QCOMPARE(child<QStackedWidget>("stackedWidget")->currentIndex(), 0);
        QCOMPARE(child<QPushButton>("btnServerList")->styleSheet(), kTabSelected);
        QCOMPARE(child<QPushButton>("btnSettings")->styleSheet(), kTabUnselected);
    }

    // Nothing chosen yet, or a server no longer listed: the box shows the
    // server the program falls back to, and the list marks that same one.
    void boxAndListShowTheSameServer_data()
    {
        QTest::addColumn<int>("stored");
        // Both 0 and 99 fall outside the listed ids 7 and 8, and the page must fall back to Berlin
        // and store 7.
        QTest::newRow("never chose") << 0;
        QTest::newRow("no longer listed") << 99;
    }

    void boxAndListShowTheSameServer()
    {
        QFETCH(int, stored);
        SettingsStore::setActiveServerID(stored);
        open();
        QTRY_COMPARE(child<QLabel>("lblCity")->text(), QString("Berlin"));
        QCOMPARE(SettingsStore::getActiveServerID(), 7);
        auto *tree = child<QWidget>("server")->findChild<QTreeWidget *>("treeWidget");
        QStringList marked;
        // Collects the name of every row whose mark shows the selected picture; exactly one row,
        // Berlin, must be marked.
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            QWidget *row = tree->itemWidget(*it, 0);
            // Items without a row widget are skipped.
            auto *mark = row ? row->findChild<QLabel *>("lblSelectButton") : nullptr;
            if (mark && showsPicture(mark, kSelected))
                marked << row->findChild<QLabel *>("lblChildName")->text();
        }
        QCOMPARE(marked, QStringList{"Berlin"});
    }

    void tabsSwapTheirLooks()
    {
        open();
        child<QPushButton>("btnSettings")->click();
        QCOMPARE(child<QStackedWidget>("stackedWidget")->currentIndex(), 1);
        QCOMPARE(child<QPushButton>("btnSettings")->styleSheet(), kTabSelected);
        QCOMPARE(child<QPushButton>("btnServerList")->styleSheet(), kTabUnselected);
        child<QPushButton>("btnServerList")->click();
        QCOMPARE(child<QStackedWidget>("stackedWidget")->currentIndex(), 0);
        QCOMPARE(child<QPushButton>("btnServerList")->styleSheet(), kTabSelected);
    }

    void emptyListShowsAnEmptyBox()
    {
        SettingsStore::setIPBundle("");
        // With an empty bundle and an error reply to the list request, no server is known at all.
        backend->serveServerList("error", "no");
        open();
        QTRY_COMPARE(child<QLabel>("lblCountry")->text(), QString());
        QCOMPARE(child<QLabel>("lblCity")->text(), QString());
        QVERIFY(showsNoPicture(flag()));
    }

    void connectAndDisconnect()
    {
        FakeManagementPeer peer;
        tunnelComesUp(peer);
        open();
        auto *button = child<QPushButton>("btnConnect");
        QString duringCheck;
        // A second press while the server check waits is ignored.
        QTimer::singleShot(100, this, [&] {
            duringCheck = status();
            button->click();
        });
        button->click();
        QCOMPARE(duringCheck, QString("Checking Server"));
        // A single POST shows that the press made during the check started nothing.
        QCOMPARE(backend->requestsTo("POST", "/servers/connection"), 1);
        // The request names the active server, 7.
        QCOMPARE(formValue(backend->service.requests().constLast(), "server_id"), QByteArray("7"));
        QTRY_COMPARE(status(), QString("Connecting"));

        // A press during the attempt does nothing.
        button->click();
        QCOMPARE(backend->requestsTo("POST", "/servers/connection"), 1);
        QTRY_COMPARE_WITH_TIMEOUT(status(), QString("VPN Connected"), 20000);
        QVERIFY(iconShows(button, kConnectedArt));
        QVERIFY(showsPicture(child<QLabel>("lblStatus"), kSelected));
        // The peer received the canonical text of Berlin's profile.
        QCOMPARE(peer.config(), openVpnText("dev null\nremote seven.test\n"));

        // The page looks the address up again after connecting; a new reply shows that lookup
        // under the protected prefix.
        backend->service.setReply("GET", "/json", FakeHttpReply::json({{"ip", "203.0.113.9"}}));
        QTRY_COMPARE_WITH_TIMEOUT(address(), QString("Protected IP : 203.0.113.9"), 5000);

        // Changed before disconnecting, so the unprotected address shown afterwards must come from
        // a new lookup.
        backend->service.setReply("GET", "/json", FakeHttpReply::json({{"ip", "198.51.100.2"}}));
        button->click();
        QTRY_COMPARE(status(), QString("VPN Disconnected"));
        QVERIFY(iconShows(button, kDisconnectedArt));
        QVERIFY(showsPicture(child<QLabel>("lblStatus"), kUnselected));
        QTRY_COMPARE_WITH_TIMEOUT(address(), QString("Unprotected IP : 198.51.100.2"), 5000);
        // Disconnecting sends no further connection request.
        QCOMPARE(backend->requestsTo("POST", "/servers/connection"), 1);
        // An empty failure means the peer's script ran exactly as written.
        QCOMPARE(peer.failure(), QString());
    }

    // A lookup that fails says so in the program's words; once told the network
    // is back, the page asks again under the prefix of the tunnel's state.
    void addressRecoversWhenNetworkReturns()
    {
        FakeManagementPeer peer;
        tunnelComesUp(peer);
        open();
        // This reply never answers, so the next lookup hangs until its transfer timeout.
        backend->service.setReply("GET", "/json", FakeHttpReply::silent());
        child<QPushButton>("btnConnect")->click();
        QTRY_COMPARE_WITH_TIMEOUT(status(), QString("VPN Connected"), 20000);
        // Only the address lookup (1 s after Connected) may give up early; the
        // server check before it must not on a busy machine.
        setTransferTimeoutForTesting(300);
        QTRY_COMPARE_WITH_TIMEOUT(address(), "Protected IP : " + PublicAddressLabel::noNetworkText(), 5000);
        setTransferTimeoutForTesting(0);

        backend->service.setReply("GET", "/json", FakeHttpReply::json({{"ip", "203.0.113.9"}}));
        PublicAddressLabel::networkReturned();
        // Compared without waiting: the new address is already on the label when networkReturned()
        // returns.
        QCOMPARE(address(), QString("Protected IP : 203.0.113.9"));
    }

    // The tab buttons add no status connections: one Connected, one address lookup.
    void tabClicksAddNoLookups()
    {
        FakeManagementPeer peer;
        tunnelComesUp(peer);
        open();
        // Clicks on the tab that is already selected.
        for (int i = 0; i < 3; ++i)
            child<QPushButton>("btnServerList")->click();
        const int before = backend->requestsTo("GET", "/json");
        child<QPushButton>("btnConnect")->click();
        QTRY_COMPARE_WITH_TIMEOUT(status(), QString("VPN Connected"), 20000);
        QTRY_VERIFY(backend->requestsTo("GET", "/json") > before);
        QTest::qWait(1000);
        // One second after the count first rose, exactly one lookup has been added.
        QCOMPARE(backend->requestsTo("GET", "/json"), before + 1);
    }

    // Overlapping lookups finish out of order: the label keeps the one started last.
    void addressShowsTheLatestLookup()
    {
        FakeManagementPeer peer;
        tunnelComesUp(peer);
        open();
        // The protected lookup (1 s after Connected) answers slowly; the tunnel goes down
        // meanwhile and the unprotected lookup answers first.
        QElapsedTimer clock;
        clock.start();
        std::atomic<int> lookups{0};
        std::atomic<qint64> slowAsked{0}, fastAsked{0};
        // Installed after open(), so the first lookup counted here is the protected one; it
        // answers after 2500 ms, and each later lookup answers at once. The counters are atomics
        // because the handler and the test body both use them.
        backend->service.setHandler("GET", "/json", [&](const FakeHttpRequest &) {
            if (++lookups == 1) {
                slowAsked = clock.elapsed();
                return FakeHttpReply::json({{"ip", "203.0.113.50"}}).withDelay(2500);
            }
            fastAsked = clock.elapsed();
            return FakeHttpReply::json({{"ip", "198.51.100.60"}});
        });
        auto *button = child<QPushButton>("btnConnect");
        button->click();
        QTRY_COMPARE_WITH_TIMEOUT(status(), QString("VPN Connected"), 20000);
        // Fired 1300 ms after Connected, after the protected lookup has begun (about 1 s after
        // Connected) and well inside its 2500 ms delay, so the tunnel goes down while that lookup
        // is still pending.
        QTimer::singleShot(1300, button, &QPushButton::click);
        QTRY_COMPARE_WITH_TIMEOUT(lookups.load(), 2, 5000);
        // Waits past the slow answer, so a late label update from it would show.
        QTest::qWait(3000);
        // The slow reply is delayed 2500 ms, so asking the second lookup less than 2000 ms after
        // the first means the two were pending together.
        QVERIFY2(fastAsked - slowAsked < 2000, "the two lookups did not overlap");
        QCOMPARE(status(), QString("VPN Disconnected"));
        QCOMPARE(address(), QString("Unprotected IP : 198.51.100.60"));
    }

    void refusedServerCheck()
    {
        backend->serveServerCheck("error", "Server is full");
        open();
        // Spies on the connection's own status signal, apart from the label.
        QSignalSpy statuses(VPNConnection::instance().get(), &VPNConnection::statusChanged);
        MessageBoxAnswerer boxes;
        QString whileBoxOpen;
        // The hook runs while the message box is open and records the status label at that moment.
        boxes.setHook([&](int, QMessageBox *) { whileBoxOpen = status(); });
        child<QPushButton>("btnConnect")->click();
        // The box has already been shown and answered by the time click() returns.
        QCOMPARE(boxes.count(), 1);
        QCOMPARE(boxes.at(0).text, QString("Server is full"));
        QCOMPARE(boxes.at(0).buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(whileBoxOpen, QString("Checking Server"));
        QCOMPARE(status(), QString("VPN Disconnected"));
        QTest::qWait(200);
        // A refused check leaves the connection's status untouched: no statusChanged at all.
        QCOMPARE(statuses.count(), 0);
    }

    void choosingWhileIdleOnlyRedrawsTheBox()
    {
        open();
        SettingsStore::setActiveServerID(8);
        // Emits the server page's signal directly, as if the user had chosen a row there.
        emit child<ServerView>("server")->connectVPNFromServerPage();
        QCOMPARE(child<QLabel>("lblCountry")->text(), QString("France"));
        QCOMPARE(child<QLabel>("lblCity")->text(), QString("Paris"));
        QVERIFY(showsPicture(flag(), flagPath(250)));
        QTest::qWait(300);
        // While idle, choosing a server sends no connection request.
        QCOMPARE(backend->requestsTo("POST", "/servers/connection"), 0);
    }

    void choosingWhileConnectedReconnects()
    {
        FakeManagementPeer first;
        tunnelComesUp(first);
        open();
        child<QPushButton>("btnConnect")->click();
        QTRY_COMPARE_WITH_TIMEOUT(status(), QString("VPN Connected"), 20000);
        backend->service.setReply("GET", "/json", FakeHttpReply::json({{"ip", "203.0.113.5"}}));
        QTRY_COMPARE_WITH_TIMEOUT(address(), QString("Protected IP : 203.0.113.5"), 5000);

        FakeManagementPeer second;
        tunnelComesUp(second);
        backend->service.setReply("GET", "/json", FakeHttpReply::json({{"ip", "198.51.100.3"}}));
        QList<QString> seen;
        // Before every event, records the combined status and address whenever it differs from the
        // last entry, so even states shown only briefly are caught.
        PageWatch watch([&] {
            if (seen.isEmpty() || seen.last() != status() + address())
                seen << status() + address();
        });
        SettingsStore::setActiveServerID(8);
        emit child<ServerView>("server")->connectVPNFromServerPage();
        QCOMPARE(child<QLabel>("lblCity")->text(), QString("Paris"));
        QTRY_COMPARE(status(), QString("VPN Disconnected"));
        QTRY_COMPARE_WITH_TIMEOUT(status(), QString("VPN Connected"), 20000);
        // One last look covers anything changed after the final event.
        watch.look();

        // Down first, the unprotected address shown, then the new server checked and connected.
        if (seen.value(0) == "VPN ConnectedProtected IP : 203.0.113.5")
            seen.removeFirst();
        // The tunnel goes down while the old protected address is still shown; the unprotected
        // address appears before the new check, and it stays through Connecting and Connected.
        QCOMPARE(seen, QList<QString>({"VPN DisconnectedProtected IP : 203.0.113.5",
                                       "Checking ServerUnprotected IP : 198.51.100.3",
                                       "ConnectingUnprotected IP : 198.51.100.3",
                                       "VPN ConnectedUnprotected IP : 198.51.100.3"}));
        // Two connection requests, the second for server 8.
        QCOMPARE(backend->requestsTo("POST", "/servers/connection"), 2);
        QCOMPARE(formValue(backend->service.requests().constLast(), "server_id"), QByteArray("8"));
        QCOMPARE(second.config(), openVpnText("dev null\nremote eight.test\n"));
    }

    // Choosing B while connected leaves a reconnect waiting for its address lookup; a
    // Connect pressed before that must not be taken down by it.
    void connectBeforePendingReconnectKeepsTheNewTunnel()
    {
        FakeManagementPeer first;
        tunnelComesUp(first);
        open();
        child<QPushButton>("btnConnect")->click();
        QTRY_COMPARE_WITH_TIMEOUT(status(), QString("VPN Connected"), 20000);

        backend->serveServerCheck("success", "");
        FakeManagementPeer second;
        // Unlike tunnelComesUp, this peer reports CONNECTED at once, so the new tunnel comes up as
        // early as possible.
        second.connect().expect("hold release\n").send(">STATE:1,CONNECTED,SUCCESS,,127.0.0.1,1194,,\r\n").waitClose();
        second.install();
        SettingsStore::setActiveServerID(8);
        emit child<ServerView>("server")->connectVPNFromServerPage();
        QTRY_COMPARE(status(), QString("VPN Disconnected"));
        QElapsedTimer sinceDown;
        sinceDown.start();
        // Connect is pressed while the reconnect started by the choice is still waiting for its
        // address lookup.
        child<QPushButton>("btnConnect")->click();
        QTRY_COMPARE_WITH_TIMEOUT(status(), QString("VPN Connected"), 20000);
        // If more than 900 ms passed, the pending reconnect's turn may have come first, so this
        // run cannot test the case and is skipped.
        if (sinceDown.elapsed() > 900)
            QSKIP("the new tunnel came up only after the reconnect's turn on this loaded machine");

        // Waits past the point where the pending reconnect would act; a tunnel still up with only
        // two requests means it took nothing down.
        QTest::qWait(1500);
        QCOMPARE(status(), QString("VPN Connected"));
        QCOMPARE(backend->requestsTo("POST", "/servers/connection"), 2);
        QCOMPARE(second.config(), openVpnText("dev null\nremote eight.test\n"));
        QCOMPARE(second.failure(), QString());
    }
};

// QTEST_MAIN supplies main(); the moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(HomeViewTest)
#include "tst_homeview.moc"
