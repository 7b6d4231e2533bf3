/*
 * Builds MainView against a QuorlinBackend per test and follows its QStackedWidget from the splash
 * page, index 0, to login, index 1, or home, index 2. The bootstrap fetch of the remote
 * configuration, together with the logged-in flag in SettingsStore, decides the move. A failing
 * fetch raises a box with Retry, answered by MessageBoxAnswerer, whose hook looks at the window
 * while each box is open. The offscreen platform has no tray, so each MainView here is preceded by
 * the expected debug message about it.
 */
#include "mainview.h"
#include "messageboxanswerer.h"
#include "quorlinbackend.h"
#include "resources.h"
#include "backendclient.h"
#include "settingsstore.h"
#include "status.h"

#include <QLabel>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QtTest>

// Start-up path of the window: splash page, bootstrap, then login or home.
class TestQuorlinPages : public QObject
{
    Q_OBJECT

    static QStackedWidget *stackOf(MainView &window)
    {
        // Found by object name; the tests expect this one stack to hold all three pages.
        return window.findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
    }

private slots:
    void initTestCase()
    {
        initQuorlinResources();
        // Registering Status lets it be carried in QVariant, as queued connections and signal
        // spies need.
        qRegisterMetaType<Status>("Status");
    }

    void windowLayout()
    {
        QuorlinBackend backend;
        QVERIFY(backend.start());
        // Offscreen there is no tray: the window says so once and runs without one.
        QTest::ignoreMessage(QtDebugMsg, "System Doesn't Support Tray");
        MainView window;
        QCOMPARE(window.objectName(), QStringLiteral("MainView"));
        QCOMPARE(window.windowTitle(), QStringLiteral("Quorlin"));
        // Equal minimum and maximum make the window a fixed 800 by 500, which the stack fills
        // completely.
        QCOMPARE(window.minimumSize(), QSize(800, 500));
        QCOMPARE(window.maximumSize(), QSize(800, 500));
        QStackedWidget *stack = stackOf(window);
        QVERIFY(stack);
        QCOMPARE(stack->geometry(), QRect(0, 0, 800, 500));
        QStringList pages;
        for (int i = 0; i < stack->count(); ++i)
            pages << stack->widget(i)->objectName();
        QCOMPARE(pages, QStringList({"splash", "login", "home"}));
        // The splash page is current before any bootstrap reply.
        QCOMPARE(stack->currentIndex(), 0);
        QVERIFY(!window.findChild<QSystemTrayIcon *>());
    }

    void bootstrapChoosesThePage_data()
    {
        QTest::addColumn<QVariant>("storedFlag"); // invalid: never written
        QTest::addColumn<int>("expectedPage");
        // A flag never written and one stored as false both lead to login; only true leads home.
        QTest::newRow("never logged in") << QVariant() << 1;
        QTest::newRow("logged out") << QVariant(false) << 1;
        QTest::newRow("logged in") << QVariant(true) << 2;
    }

    void bootstrapChoosesThePage()
    {
        QFETCH(QVariant, storedFlag);
        QFETCH(int, expectedPage);
        QuorlinBackend backend;
        QVERIFY(backend.start());
        backend.serveBootstrap();
        if (storedFlag.isValid())
            SettingsStore::setIsLoggedIn(storedFlag.toBool());

        QTest::ignoreMessage(QtDebugMsg, "System Doesn't Support Tray");
        MainView window;
        MessageBoxAnswerer boxes;
        window.show();
        QStackedWidget *stack = stackOf(window);
        // Polls the page index until it matches or 20 seconds pass.
        QTRY_COMPARE_WITH_TIMEOUT(stack->currentIndex(), expectedPage, 20000);

        QCOMPARE(boxes.count(), 0);
        // One fetch and no login request: a stored logged-in flag goes home without sending the
        // password again.
        QCOMPARE(backend.requestsTo("GET", QuorlinBackend::firestorePath()), 1);
        QCOMPARE(backend.requestsTo("POST", "/accounts/login"), 0);
        QCOMPARE(SettingsStore::getIsLoggedIn(), expectedPage == 2);
        // The base URL stored after the bootstrap equals the fake service's own address.
        QCOMPARE(SettingsStore::getBaseURL(), backend.service.baseUrl());
        QVERIFY(!stack->widget(0)->findChild<QLabel *>(QStringLiteral("lblSpinner"))->isVisible());
    }

    void failedBootstrapOffersRetry_data()
    {
        QTest::addColumn<FakeHttpReply>("failure");
        QTest::addColumn<QString>("expectedText"); // empty: whatever the fetch itself returns
        QTest::addColumn<bool>("closeBox");
        // Replies that are not a JSON object give the fixed text "Empty Firestore"; for a dropped
        // connection and a server error the text is whatever the fetch itself returns.
        QTest::newRow("not json, Retry") << FakeHttpReply::raw("<html>") << "Empty Firestore" << false;
        QTest::newRow("not json, box closed") << FakeHttpReply::raw("[1,2]") << "Empty Firestore" << true;
        QTest::newRow("connection dropped") << FakeHttpReply::dropped() << QString() << false;
        QTest::newRow("server error") << FakeHttpReply::raw("{}", 500) << QString() << false;
    }

    void failedBootstrapOffersRetry()
    {
        QFETCH(FakeHttpReply, failure);
        QFETCH(QString, expectedText);
        QFETCH(bool, closeBox);
        QuorlinBackend backend;
        QVERIFY(backend.start());
        backend.service.setReply("GET", QuorlinBackend::firestorePath(), failure);
        if (expectedText.isEmpty())
            expectedText = fetchRemoteConfig();
        // Guards the row: a reply that fetched as "Success" would not test a failure.
        QVERIFY(expectedText != QLatin1String("Success"));
        // Forgets the direct fetch so only the window's own requests stay recorded.
        backend.service.clearRequests();

        QTest::ignoreMessage(QtDebugMsg, "System Doesn't Support Tray");
        MainView window;
        QStackedWidget *stack = stackOf(window);
        QLabel *spinner = stack->widget(0)->findChild<QLabel *>(QStringLiteral("lblSpinner"));
        bool spinnerShownWithBox = true;
        int pageWithBox = -1;
        MessageBoxAnswerer boxes;
        // Both the Retry answer and a closed box lead to another attempt, as both rows expect the
        // same two boxes.
        boxes.setAnswer(closeBox ? QMessageBox::NoButton : QMessageBox::Retry);
        // Runs while each box is open, index counting from 0; the variables keep what the window
        // showed at the last box.
        boxes.setHook([&](int index, QMessageBox *) {
            spinnerShownWithBox = spinner->isVisible();
            pageWithBox = stack->currentIndex();
            if (index == 1)
                backend.serveBootstrap(); // the network is back for the third attempt
        });
        // One "Retry Pressed" per box is expected, the closed-box row included.
        QTest::ignoreMessage(QtDebugMsg, "Retry Pressed");
        QTest::ignoreMessage(QtDebugMsg, "Retry Pressed");

        window.show();
        // 30 seconds allow for three attempts and two boxes before the page reaches login.
        QTRY_COMPARE_WITH_TIMEOUT(stack->currentIndex(), 1, 30000);

        QCOMPARE(boxes.count(), 2);
        for (const MessageBoxAnswerer::Box &box : boxes.boxes()) {
            QCOMPARE(box.text, expectedText);
            QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Retry));
            QCOMPARE(box.title, QString());
            QCOMPARE(box.icon, QMessageBox::NoIcon);
            QVERIFY(!box.hasParent);
        }
        // While the last box was open the spinner was hidden and the splash page still current.
        QVERIFY(!spinnerShownWithBox);
        QCOMPARE(pageWithBox, 0);
        QVERIFY(!spinner->isVisible());
    }
};

QTEST_MAIN(TestQuorlinPages)
#include "tst_quorlin_pages.moc"
