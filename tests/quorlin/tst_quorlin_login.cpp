/*
 * Drives the login page through its widgets against a QuorlinBackend started per test, then checks
 * what reached the backend, which message boxes appeared, whether openHomePage was emitted and
 * what SettingsStore holds afterwards. Widgets are found by object name through child, and
 * MessageBoxAnswerer is created just before the click so it records the boxes that click raises.
 * The login request's form is read back with formItem. The rows cover empty fields, accepted and
 * refused logins, a failing server list, a double press and the password visibility toggle.
 */
#include "loginview.h"
#include "messageboxanswerer.h"
#include "pressagain.h"
#include "quorlinbackend.h"
#include "resources.h"
#include "settingsstore.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

class TestQuorlinLogin : public QObject
{
    Q_OBJECT

    template<typename T>
    static T *child(QWidget &view, const char *name)
    {
        T *widget = view.findChild<T *>(QLatin1String(name));
        // qFatal ends the whole test program, so a renamed widget shows up at once as an abort
        // naming the missing object rather than as a null dereference later.
        if (!widget)
            qFatal("no widget %s", name);
        return widget;
    }

    // Returns the first value sent under name in the request's form.
    static QString formItem(const FakeHttpRequest &request, const QString &name)
    {
        for (const auto &item : request.formItems()) {
            if (item.first == name)
                return item.second;
        }
        // The marker differs from every value these tests expect, an empty or spaces-only name
        // included, so a missing field fails the comparison instead of matching it.
        return QStringLiteral("<absent>");
    }

    static bool sameIcon(const QIcon &icon, const QString &path)
    {
        // QIcon has no comparison of its own, so both icons are rendered at 16 by 16 and their
        // images compared pixel for pixel.
        return icon.pixmap(16, 16).toImage() == QIcon(path).pixmap(16, 16).toImage();
    }

private slots:
    void initTestCase() { initQuorlinResources(); }

    void emptyFieldsStopBeforeTheBackend_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        // The user name is checked first: with both fields empty only its message appears.
        QTest::newRow("both empty") << "" << "" << "Username Cannot Be Empty";
        QTest::newRow("no user name") << "" << "secret" << "Username Cannot Be Empty";
        QTest::newRow("no password") << "alex" << "" << "Password Cannot Be Empty";
    }

    // The backend runs but no reply is set; a request count of zero shows the empty-field check
    // happens in the view before any network call.
    void emptyFieldsStopBeforeTheBackend()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QString, message);
        QuorlinBackend backend;
        QVERIFY(backend.start());
        LoginView view;
        child<QLineEdit>(view, "editEmail")->setText(username);
        child<QLineEdit>(view, "editPass")->setText(password);
        MessageBoxAnswerer boxes;
        QTest::mouseClick(child<QPushButton>(view, "btnLogin"), Qt::LeftButton);

        // Exactly one box, with Ok as its only button; a second box or extra buttons fail the
        // comparison.
        QCOMPARE(boxes.texts(), QStringList{message});
        QCOMPARE(boxes.at(0).buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(backend.service.requestCount(), 0);
    }

    void loginOutcomes_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("loginStatus");
        QTest::addColumn<QString>("listResult");
        QTest::addColumn<QString>("expectedBox"); // empty: no box
        QTest::addColumn<bool>("goesHome");
        QTest::addColumn<bool>("loggedIn");
        QTest::newRow("accepted") << "alex" << "success" << "success" << "" << true << true;
        // Three spaces are not treated as an empty name: the login goes ahead and the name is sent
        // as typed, which the form check below compares.
        QTest::newRow("spaces-only name") << "   " << "success" << "success" << "" << true << true;
        QTest::newRow("refused") << "alex" << "error" << "-" << "Login message" << false << false;
        // Status is matched case-sensitively, so "Success" counts as a refusal and shows the
        // server's message.
        QTest::newRow("capital Success") << "alex" << "Success" << "-" << "Login message" << false << false;
        // The login already stored the account: the next start goes home.
        QTest::newRow("server list fails") << "alex" << "success" << "error" << "List message" << false << true;
        // A capitalised list result is a failure as well, yet the stored login flag stays set as
        // in the row above.
        QTest::newRow("capital list Success") << "alex" << "success" << "Success" << "List message" << false << true;
    }

    void loginOutcomes()
    {
        QFETCH(QString, username);
        QFETCH(QString, loginStatus);
        QFETCH(QString, listResult);
        QFETCH(QString, expectedBox);
        QFETCH(bool, goesHome);
        QFETCH(bool, loggedIn);
        QuorlinBackend backend;
        QVERIFY(backend.start());
        // Different messages for the two replies, so the box text shows which step failed.
        backend.serveLogin(loginStatus, QStringLiteral("Login message"));
        backend.serveServerList(listResult, QStringLiteral("List message"), {QuorlinBackend::server(1)});

        LoginView view;
        view.show();
        // Only with the view shown does isVisible on the spinner reflect the spinner's own state
        // rather than the hidden window.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        child<QLineEdit>(view, "editEmail")->setText(username);
        // A symbol and a space in the password check that the form sends it unchanged.
        child<QLineEdit>(view, "editPass")->setText(QStringLiteral("p@ss word"));
        QSignalSpy home(&view, &LoginView::openHomePage);
        MessageBoxAnswerer boxes;
        QTest::mouseClick(child<QPushButton>(view, "btnLogin"), Qt::LeftButton);

        // The checks follow the click with no wait, so the test needs the login and the list fetch
        // settled by the time mouseClick returns.
        QCOMPARE(boxes.texts(), expectedBox.isEmpty() ? QStringList() : QStringList{expectedBox});
        QCOMPARE(home.count(), goesHome ? 1 : 0);
        QCOMPARE(SettingsStore::getIsLoggedIn(), loggedIn);
        QVERIFY(!child<QLabel>(view, "lblSpinner")->isVisible());

        const QVector<FakeHttpRequest> logins = backend.service.requestsTo("POST", "/accounts/login");
        QCOMPARE(logins.size(), 1);
        QCOMPARE(formItem(logins.first(), QStringLiteral("username")), username);
        QCOMPARE(formItem(logins.first(), QStringLiteral("password")), QStringLiteral("p@ss word"));
        const bool loginAccepted = loginStatus == QLatin1String("success");
        // The list is fetched only after an accepted login; a refusal, capital "Success" included,
        // sends no list request.
        QCOMPARE(backend.requestsTo("GET", "/servers/list"), loginAccepted ? 1 : 0);
    }

    // A double click on Log In logs in once: one login, one list fetch, one way home.
    void pressWhileWaitingIsIgnored()
    {
        QuorlinBackend backend;
        QVERIFY(backend.start());
        // The login reply is held back 800 ms so the second press lands while the first request is
        // still open.
        backend.service.setReply("POST", "/accounts/login",
                                 FakeHttpReply::json({{"status", "success"}, {"message", "Welcome"}}).withDelay(800));
        backend.serveServerList(QStringLiteral("success"), QString(), {QuorlinBackend::server(1)});
        LoginView view;
        child<QLineEdit>(view, "editEmail")->setText(QStringLiteral("alex"));
        child<QLineEdit>(view, "editPass")->setText(QStringLiteral("secret"));
        view.show();
        QSignalSpy home(&view, &LoginView::openHomePage);
        MessageBoxAnswerer boxes;

        // pressAgainWhileRunning reports two presses; the single login, single list fetch and
        // single openHomePage below show the second one started nothing.
        QCOMPARE(pressAgainWhileRunning(child<QPushButton>(view, "btnLogin")), 2);
        QCOMPARE(backend.requestsTo("POST", "/accounts/login"), 1);
        QCOMPARE(backend.requestsTo("GET", "/servers/list"), 1);
        QCOMPARE(home.count(), 1);
        QCOMPARE(boxes.texts(), QStringList());
    }

    void passwordVisibilityToggle()
    {
        QuorlinBackend backend;
        QVERIFY(backend.start());
        // Values stored before the view is built are loaded into both fields when it is
        // constructed.
        SettingsStore::setUsername(QStringLiteral("stored user"));
        SettingsStore::setPassword(QStringLiteral("stored secret"));
        LoginView view;
        auto *edit = child<QLineEdit>(view, "editPass");
        auto *button = child<QPushButton>(view, "btnShowHide");
        QCOMPARE(child<QLineEdit>(view, "editEmail")->text(), QStringLiteral("stored user"));
        QCOMPARE(edit->text(), QStringLiteral("stored secret"));

        const QString show = QStringLiteral(":/img/images/icon_show.png");
        const QString hide = QStringLiteral(":/img/images/icon_hide.png");
        // Guards the test itself: if both image files rendered alike, the icon checks in the loop
        // could not tell the states apart.
        QVERIFY(!sameIcon(QIcon(show), hide));
        const struct
        {
            QLineEdit::EchoMode mode;
            QString icon;
        } states[] = {{QLineEdit::Password, show}, {QLineEdit::Normal, hide}, {QLineEdit::Password, show}};
        for (const auto &state : states) {
            QCOMPARE(edit->echoMode(), state.mode);
            QVERIFY(sameIcon(button->icon(), state.icon));
            // The size stays 16 by 16 in every state, the same size sameIcon renders at.
            QCOMPARE(button->iconSize(), QSize(16, 16));
            QTest::mouseClick(button, Qt::LeftButton);
        }
    }
};

QTEST_MAIN(TestQuorlinLogin)
#include "tst_quorlin_login.moc"
