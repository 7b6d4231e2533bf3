/*
 * Drives the entry pages (splash, login, password reset and e-mail confirmation) against a local
 * FakeHttpService whose backend routes a FakeOndrelLayerService sets up. initTestCase starts the
 * service once and points both environment URLs at it; init then clears routes and recorded
 * requests, builds a fresh FakeOndrelLayerService, marks the user logged out and calls
 * pointBackendAt, so each test starts from the same replies. Tests fill line edits and press
 * buttons found by object name, watch the pages' navigation signals with QSignalSpy, and check the
 * texts MessageBoxAnswerer collected from message boxes together with the requests the service
 * recorded.
 */
#include "emailconfirmview.h"
#include "fakeondrellayerservice.h"
#include "loginview.h"
#include "messageboxanswerer.h"
#include "pagefixture.h"
#include "pressagain.h"
#include "resetpassview.h"
#include "resources.h"
#include "settingssandbox.h"
#include "settingsstore.h"
#include "splashview.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {
// A missing button fails the test with its name as message; as QVERIFY2 only returns from this
// helper, the click is skipped but the caller goes on.
void click(QWidget *page, const char *button)
{
    auto *target = page->findChild<QPushButton *>(QString::fromLatin1(button));
    QVERIFY2(target, button);
    QTest::mouseClick(target, Qt::LeftButton);
}
} // namespace

class TestOndrelLayerEntry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void splashFillsBarBeforeFetching();
    void splashRetriesAfterFailure();
    void loginRefusesEmptyFields_data();
    void loginRefusesEmptyFields();
    void loginOutcome_data();
    void loginOutcome();
    void loginPrefillsAndTogglesPassword();
    void loginLinks();
    void resetRequest_data();
    void resetRequest();
    void confirmationLeadsBack();
    void pressWhileWaitingIsIgnored_data();
    void pressWhileWaitingIsIgnored();

private:
    SettingsSandbox sandbox;
    FakeHttpService service;
    // Rebuilt in init for every test, while the service it fills lives for the whole run.
    std::unique_ptr<FakeOndrelLayerService> backend;
};

void TestOndrelLayerEntry::initTestCase()
{
    initOndrelLayerResources();
    QVERIFY(service.start());
    // Both URLs point at the one local service, so document fetches and public-address lookups are
    // both recorded there.
    qputenv("MARVESSA_FIRESTORE_URL", service.baseUrl().toUtf8());
    qputenv("MARVESSA_PUBLIC_IP_URL", service.baseUrl().toUtf8());
}

void TestOndrelLayerEntry::init()
{
    service.clearRoutes();
    service.clearRequests();
    backend.reset(new FakeOndrelLayerService(service));
    // Each test starts logged out; a test that needs the logged-in path sets it itself.
    SettingsStore::setIsLoggedIn(false);
    pointBackendAt(*backend);
}

void TestOndrelLayerEntry::splashFillsBarBeforeFetching()
{
    SettingsStore::setIsLoggedIn(true);
    QElapsedTimer clock;
    QList<int> values;
    QList<qint64> times;
    int requestsBeforeFull = 0;

    SplashView splash;
    QSignalSpy home(&splash, &SplashView::openHomeView);
    QSignalSpy login(&splash, &SplashView::openLoginView);
    auto *bar = splash.findChild<QProgressBar *>(QStringLiteral("progressBar"));
    QVERIFY(bar);
    clock.start();
    // Adds the request count at every step, including the step to 100, so any request made before
    // the bar is full makes the sum non-zero.
    connect(bar, &QProgressBar::valueChanged, this, [&](int value) {
        values << value;
        times << clock.elapsed();
        requestsBeforeFull += service.requestCount();
    });

    QVERIFY(home.wait(30000));
    QList<int> expected;
    // The bar must step through 1, 2, …, 100 with no value skipped or repeated.
    for (int i = 1; i <= 100; ++i)
        expected << i;
    QCOMPARE(values, expected);
    QCOMPARE(requestsBeforeFull, 0);
    // Each step must come at least 45 ms after the one before, so the 99 gaps take at least 99 ×
    // 45 = 4455 ms.
    for (int i = 1; i < times.size(); ++i)
        QVERIFY2(times[i] - times[i - 1] >= 45, qPrintable(QString::number(times[i] - times[i - 1])));
    // Logged in: straight home, without a login call.
    QCOMPARE(login.count(), 0);
    // The only request of the whole run is the single bootstrap GET.
    QCOMPARE(service.requestCount(), 1);
    QCOMPARE(service.requestsTo("GET", FakeOndrelLayerService::bootstrapPath()).size(), 1);
}

void TestOndrelLayerEntry::splashRetriesAfterFailure()
{
    // The first answer is no document; the retry gets the service's own.
    auto fetches = std::make_shared<std::atomic<int>>(0);
    const QMap<QString, QString> fields = backend->bootstrapFields();
    service.setHandler("GET", FakeOndrelLayerService::bootstrapPath(), [fetches, fields](const FakeHttpRequest &) {
        // The first fetch gets an empty array, which the page reports as an error box; every later
        // fetch gets a document built from the backend's bootstrap fields.
        return ++*fetches == 1 ? FakeHttpReply::raw("[]")
                               : FakeHttpReply::raw(FakeHttpService::firestoreDocument(fields));
    });
    MessageBoxAnswerer answerer;
    QList<int> values;

    SplashView splash;
    QSignalSpy home(&splash, &SplashView::openHomeView);
    QSignalSpy login(&splash, &SplashView::openLoginView);
    connect(splash.findChild<QProgressBar *>(QStringLiteral("progressBar")), &QProgressBar::valueChanged, this,
            [&](int value) { values << value; });

    // Logged out since init, so success after the retry opens the login view, never home.
    QVERIFY(login.wait(40000));
    QCOMPARE(home.count(), 0);
    QCOMPARE(answerer.texts(), QStringList{QStringLiteral("Empty Firestore")});
    QCOMPARE(fetches->load(), 2);
    // After the box the bar empties and fills again before the second fetch.
    QCOMPARE(values.size(), 201);
    QCOMPARE(values.at(99), 100);
    QCOMPARE(values.at(100), 0);
    QCOMPARE(values.last(), 100);
}

void TestOndrelLayerEntry::loginRefusesEmptyFields_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("box");
    QTest::newRow("both empty") << "" << "" << "Username Cannot Be Empty";
    // Both rows with an empty e-mail get the e-mail box, so the e-mail field is checked before the
    // password.
    QTest::newRow("no e-mail") << "" << "secret" << "Username Cannot Be Empty";
    QTest::newRow("no password") << "ann@example.com" << "" << "Password Cannot Be Empty";
}

void TestOndrelLayerEntry::loginRefusesEmptyFields()
{
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QString, box);

    LoginView page;
    page.findChild<QLineEdit *>(QStringLiteral("leEmail"))->setText(email);
    page.findChild<QLineEdit *>(QStringLiteral("lePass"))->setText(password);
    QSignalSpy home(&page, &LoginView::openHomeView);
    MessageBoxAnswerer answerer;
    click(&page, "btnLogin");
    QCOMPARE(answerer.texts(), QStringList{box});
    QCOMPARE(home.count(), 0);
    // A refused form never sends a request.
    QCOMPARE(service.requestCount(), 0);
}

void TestOndrelLayerEntry::loginOutcome_data()
{
    QTest::addColumn<FakeHttpReply>("reply");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("box"); // empty: any non-empty text

    const QJsonObject accepted{{"response_code", 1},   {"message", "Welcome"},      {"user_type", 1},
                               {"user_status", "active"}, {"company_name", "Acme Ltd"}, {"company_gateway", QJsonArray()},
                               {"shared_gateway", QJsonArray()}};
    const QJsonObject refused{{"response_code", 2}, {"message", "Wrong password"}};
    QTest::newRow("accepted") << FakeOndrelLayerService::scrambledReply(accepted) << true << QString();
    QTest::newRow("refused") << FakeOndrelLayerService::scrambledReply(refused) << false << "Wrong password";
    // A plain JSON reply that is not scrambled is refused as if the answer were empty.
    QTest::newRow("not scrambled") << FakeHttpReply::json(refused) << false << "Empty Login Response";
    // Only a non-empty error text is asked for here.
    QTest::newRow("connection dropped") << FakeHttpReply::dropped() << false << QString();
}

void TestOndrelLayerEntry::loginOutcome()
{
    QFETCH(FakeHttpReply, reply);
    QFETCH(bool, accepted);
    QFETCH(QString, box);
    service.setReply("POST", FakeOndrelLayerService::loginPath, reply);

    LoginView page;
    page.findChild<QLineEdit *>(QStringLiteral("leEmail"))->setText(QStringLiteral("ann@example.com"));
    page.findChild<QLineEdit *>(QStringLiteral("lePass"))->setText(QStringLiteral("secret"));
    // Shown so that the final check on the spinner means something: a widget on a hidden page is
    // never visible.
    page.show();
    QSignalSpy home(&page, &LoginView::openHomeView);
    MessageBoxAnswerer answerer;
    click(&page, "btnLogin");

    // The toolkit sends a request again once when the connection drops.
    QVERIFY(!service.requestsTo("POST", FakeOndrelLayerService::loginPath).isEmpty());
    QCOMPARE(home.count(), accepted ? 1 : 0);
    // Success shows no box; each failure shows exactly one.
    QCOMPARE(answerer.texts().size(), accepted ? 0 : 1);
    if (!accepted)
        QVERIFY(box.isEmpty() ? !answerer.texts().first().isEmpty() : answerer.texts().first() == box);
    // The spinner is gone whatever the outcome, also for a later visit after a logout.
    QVERIFY(!page.findChild<QLabel *>(QStringLiteral("lblSpinner"))->isVisible());
}

void TestOndrelLayerEntry::loginPrefillsAndTogglesPassword()
{
    SettingsStore::setUsername(QStringLiteral("bob@example.com"));
    SettingsStore::setPassword(QStringLiteral("hunter2"));
    LoginView page;
    auto *email = page.findChild<QLineEdit *>(QStringLiteral("leEmail"));
    auto *pass = page.findChild<QLineEdit *>(QStringLiteral("lePass"));
    auto *eye = page.findChild<QPushButton *>(QStringLiteral("btnShowHide"));
    QCOMPARE(email->text(), QStringLiteral("bob@example.com"));
    QCOMPARE(pass->text(), QStringLiteral("hunter2"));

    // Echo mode and eye picture before each of three clicks: hidden, shown, hidden again, so a
    // toggle that only works once fails on the third entry.
    const struct {
        QLineEdit::EchoMode mode;
        const char *picture;
    } states[] = {{QLineEdit::Password, ":/img/images/eye_show.png"},
                  {QLineEdit::Normal, ":/img/images/eye_hide.png"},
                  {QLineEdit::Password, ":/img/images/eye_show.png"}};
    for (const auto &state : states) {
        QCOMPARE(pass->echoMode(), state.mode);
        QVERIFY(showsPicture(eye->icon(), QString::fromLatin1(state.picture)));
        QTest::mouseClick(eye, Qt::LeftButton);
    }
}

void TestOndrelLayerEntry::loginLinks()
{
    LinkCatcher links;
    LoginView page;
    QSignalSpy reset(&page, &LoginView::openResetView);
    auto *website = page.findChild<QPushButton *>(QStringLiteral("btnWebsite"));
    // The button is labelled with the host part of the website URL only.
    QCOMPARE(website->text(), QUrl(QStringLiteral(ONDRELLAYER_WEBSITE_URL)).host());
    QTest::mouseClick(website, Qt::LeftButton);
    QCOMPARE(links.opened, QList<QUrl>{QUrl(QStringLiteral(ONDRELLAYER_WEBSITE_URL))});
    click(&page, "btnForget");
    QCOMPARE(reset.count(), 1);
}

void TestOndrelLayerEntry::resetRequest_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<FakeHttpReply>("reply");
    QTest::addColumn<int>("requests");
    QTest::addColumn<bool>("confirmed");
    // The row's box text also sets how strict the check is.
    QTest::addColumn<QString>("box"); // empty: any non-empty text, "-": none

    QTest::newRow("sent") << "ann@example.com" << FakeHttpReply::raw("{\"ok\":1}") << 1 << true << "-";
    QTest::newRow("empty e-mail") << "" << FakeHttpReply::raw("{}") << 0 << false << "Email Cannot Be Empty";
    // A dropped connection leaves the page where it is, with an error box of any text.
    QTest::newRow("request fails") << "ann@example.com" << FakeHttpReply::dropped() << 1 << false << QString();
}

void TestOndrelLayerEntry::resetRequest()
{
    QFETCH(QString, email);
    QFETCH(FakeHttpReply, reply);
    QFETCH(int, requests);
    QFETCH(bool, confirmed);
    QFETCH(QString, box);
    service.setReply("GET", FakeOndrelLayerService::forgetPath, reply);

    ResetPassView page;
    QSignalSpy confirm(&page, &ResetPassView::openEmailConfirmView);
    QSignalSpy back(&page, &ResetPassView::openLoginView);
    page.findChild<QLineEdit *>(QStringLiteral("leEmail"))->setText(email);
    MessageBoxAnswerer answerer;
    click(&page, "btnSend");

    const int sent = service.requestsTo("GET", FakeOndrelLayerService::forgetPath).size();
    // A row that sends asks for at least one GET, because a dropped connection may be sent again;
    // a row that sends nothing asks for none.
    QVERIFY(requests ? sent >= 1 : sent == 0);
    if (requests)
        QCOMPARE(service.lastRequest().query, QByteArray("email=") + email.toUtf8());
    QCOMPARE(confirm.count(), confirmed ? 1 : 0);
    if (box == QLatin1String("-"))
        QCOMPARE(answerer.texts(), QStringList());
    else if (box.isEmpty())
        QVERIFY(answerer.texts().size() == 1 && !answerer.texts().first().isEmpty());
    else
        QCOMPARE(answerer.texts(), QStringList{box});

    // Back must work after every outcome, including an error box.
    click(&page, "btnBack");
    QCOMPARE(back.count(), 1);
}

void TestOndrelLayerEntry::confirmationLeadsBack()
{
    EmailConfirmView page;
    QSignalSpy login(&page, &EmailConfirmView::openLoginView);
    click(&page, "btnDone");
    QCOMPARE(login.count(), 1);
}

void TestOndrelLayerEntry::pressWhileWaitingIsIgnored_data()
{
    QTest::addColumn<bool>("login"); // else the reset page's Send Mail
    QTest::newRow("Log In") << true;
    QTest::newRow("Send Mail") << false;
}

void TestOndrelLayerEntry::pressWhileWaitingIsIgnored()
{
    QFETCH(bool, login);
    const QJsonObject accepted{{"response_code", 1}, {"message", "Welcome"}, {"company_gateway", QJsonArray()},
                               {"shared_gateway", QJsonArray()}};
    const QByteArray method = login ? "POST" : "GET";
    const QByteArray path = login ? FakeOndrelLayerService::loginPath : FakeOndrelLayerService::forgetPath;
    // The 800 ms delay keeps the request open while the button is pressed again.
    service.setReply(method, path,
                     (login ? FakeOndrelLayerService::scrambledReply(accepted) : FakeHttpReply::raw("sent"))
                         .withDelay(800));

    std::unique_ptr<QWidget> page;
    if (login)
        page.reset(new LoginView);
    else
        page.reset(new ResetPassView);
    // The reset page has no lePass, so findChild returns null there and that field is skipped.
    for (const char *field : {"leEmail", "lePass"}) {
        if (auto *edit = page->findChild<QLineEdit *>(QLatin1String(field)))
            edit->setText(QStringLiteral("ann@example.com"));
    }
    // The string SIGNAL form is used because page is held as a plain QWidget and the two page
    // types have different signals.
    QSignalSpy done(page.get(), login ? SIGNAL(openHomeView()) : SIGNAL(openEmailConfirmView()));
    page->show();
    MessageBoxAnswerer answerer;

    const auto *name = login ? "btnLogin" : "btnSend";
    QCOMPARE(pressAgainWhileRunning(page->findChild<QPushButton *>(QLatin1String(name))), 2);
    // Pressing during the wait sends no second request and gives no second success and no box.
    QCOMPARE(service.requestsTo(method, path).size(), 1);
    QCOMPARE(done.count(), 1);
    QCOMPARE(answerer.texts(), QStringList());
}

QTEST_MAIN(TestOndrelLayerEntry)
#include "tst_ondrellayerentry.moc"
