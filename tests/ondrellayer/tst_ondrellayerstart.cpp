/*
 * Qt Test suite that checks application startup: installing the Inter font faces from a directory,
 * the bundled images and style resources, the main window's five-page stack, and page switching
 * through both window slots and page signals. initTestCase starts a local fake HTTP service and
 * points two environment variables at it before any window is built, so the splash page's fetches
 * stay on this machine. Each window test builds a fresh MainView while a MessageBoxAnswerer is
 * alive. The font test keeps its temporary directories in a member list so the files outlive each
 * data row.
 */
#include "fakehttpservice.h"
#include "interfont.h"
#include "mainview.h"
#include "messageboxanswerer.h"
#include "resources.h"
#include "settingssandbox.h"
#include "settingsstore.h"

#include <QFile>
#include <QFontDatabase>
#include <QMovie>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
// The nine face files copied from resources for every fontFaces row; a row leaves out one of them
// by name.
const QStringList faces = {"Inter-Black.ttf",  "Inter-Bold.ttf",    "Inter-ExtraBold.ttf",
                           "Inter-ExtraLight.ttf", "Inter-Light.ttf", "Inter-Medium.ttf",
                           "Inter-Regular.ttf", "Inter-SemiBold.ttf", "Inter-Thin.ttf"};

// Application fonts keep their slot for the life of the process, so the number of
// slots with a family tells how many faces were registered so far.
int registeredFaces()
{
    int count = 0;
    // Only slots 0 to 255 are scanned, and callers compare a before and after count, so faces
    // registered by earlier rows cancel out.
    for (int id = 0; id < 256; ++id)
        count += QFontDatabase::applicationFontFamilies(id).isEmpty() ? 0 : 1;
    return count;
}
} // namespace

class TestOndrelLayerStart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fontFaces_data();
    void fontFaces();
    void resourcesArePresent_data();
    void resourcesArePresent();
    void styleSheetIsOneLineBreak();
    void windowStacksFivePages();
    void pageBackgrounds_data();
    void pageBackgrounds();
    void pageSignalsSwitchPages_data();
    void pageSignalsSwitchPages();

private:
    // Held for the whole run; pageBackgrounds writes the logged-in flag through SettingsStore
    // while it exists.
    SettingsSandbox sandbox;
    // Kept as a member so the server stays up across every test after initTestCase starts it.
    FakeHttpService service;
    // One directory per fontFaces row, freed only when the test object is destroyed.
    QList<std::shared_ptr<QTemporaryDir>> fontDirs;
};

void TestOndrelLayerStart::initTestCase()
{
    initOndrelLayerResources();
    // The service must be running before baseUrl is read for the environment below.
    QVERIFY(service.start());
    // The splash page fetches its bootstrap after five seconds; keep it on this machine.
    service.setFallback([](const FakeHttpRequest &) { return FakeHttpReply::raw("not a document"); });
    // Requests to either URL that nothing else handles get the fallback body, which is not a
    // document.
    qputenv("MARVESSA_FIRESTORE_URL", service.baseUrl().toUtf8());
    qputenv("MARVESSA_PUBLIC_IP_URL", service.baseUrl().toUtf8());
}

void TestOndrelLayerStart::fontFaces_data()
{
    QTest::addColumn<QString>("missing");
    QTest::addColumn<int>("registered");
    QTest::addColumn<QStringList>("boxes");
    // The rows expect registration to stop at the first missing face: with Inter-Medium missing,
    // the five faces before it in the list register, so the count is 5, and one "Font Failed" box
    // appears.
    QTest::newRow("all nine") << QString() << 9 << QStringList();
    QTest::newRow("first missing") << "Inter-Black.ttf" << 0 << QStringList{"Font Failed"};
    QTest::newRow("sixth missing") << "Inter-Medium.ttf" << 5 << QStringList{"Font Failed"};
    QTest::newRow("last missing") << "Inter-Thin.ttf" << 8 << QStringList{"Font Failed"};
}

void TestOndrelLayerStart::fontFaces()
{
    QFETCH(QString, missing);
    QFETCH(int, registered);
    QFETCH(QStringList, boxes);

    // The font database reads registered files again later, so they stay until the end.
    fontDirs.append(std::make_shared<QTemporaryDir>());
    const QTemporaryDir &dir = *fontDirs.last();
    QVERIFY(dir.isValid());
    for (const QString &face : faces) {
        if (face != missing)
            QVERIFY(QFile::copy(":/fonts/fonts/" + face, dir.filePath(face)));
    }
    // Another family is set first so the Inter check below shows that installInterFont changed it.
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans")));
    const int before = registeredFaces();

    // Created before the install so that texts() records every box shown during it.
    MessageBoxAnswerer answerer;
    QCOMPARE(installInterFont(dir.path()), registered);

    QCOMPARE(registeredFaces() - before, registered);
    QCOMPARE(answerer.texts(), boxes);
    // The application font is expected to be Inter even in rows where a face is missing, including
    // the row where none registered.
    QCOMPARE(QApplication::font().family(), QStringLiteral("Inter"));
    QCOMPARE(QApplication::font().styleStrategy(), QFont::PreferAntialias);
}

void TestOndrelLayerStart::resourcesArePresent_data()
{
    QTest::addColumn<QString>("name");
    // Each name becomes both the row tag and a file under :/img/images/ with a .png suffix.
    for (const char *name :
         {"img_connected", "img_disconnected", "logo_white", "logo_with_text", "checkbox_circle",
          "tray_icon_connected", "tray_icon_connecting", "tray_icon_disconnected", "back_arrow", "front_arrow",
          "eye_show", "eye_hide", "icon_connected", "icon_disconnected", "icon_menu", "icon_cross", "icon_user",
          "icon_devices", "icon_key", "icon_headphone", "icon_file", "icon_power", "icon_email", "icon_faq",
          "icon_chat", "icon_delete", "icon_selected", "icon_not_selected", "icon_server_1"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestOndrelLayerStart::resourcesArePresent()
{
    QFETCH(QString, name);
    // A null pixmap means the resource is missing or cannot be decoded.
    QVERIFY(!QPixmap(":/img/images/" + name + ".png").isNull());
}

void TestOndrelLayerStart::styleSheetIsOneLineBreak()
{
    QFile style(QStringLiteral(":/style/style.qss"));
    QVERIFY(style.open(QIODevice::ReadOnly));
    // The stylesheet resource must hold exactly one newline byte and nothing else.
    QCOMPARE(style.readAll(), QByteArray("\n"));
    QMovie spinner(QStringLiteral(":/img/images/spinner.gif"));
    QVERIFY(spinner.isValid());
    // More than one frame confirms the spinner is animated rather than a still image.
    QVERIFY(spinner.frameCount() > 1);
}

void TestOndrelLayerStart::windowStacksFivePages()
{
    MessageBoxAnswerer answerer;
    MainView window;
    QCOMPARE(window.objectName(), QStringLiteral("MainView"));
    QCOMPARE(window.windowTitle(), QStringLiteral("Ondrel Layer"));
    // Equal minimum and maximum sizes fix the window at 900 by 600.
    QCOMPARE(window.minimumSize(), QSize(900, 600));
    QCOMPARE(window.maximumSize(), QSize(900, 600));
    QVERIFY(!window.autoFillBackground());

    auto *stack = window.findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
    QVERIFY(stack);
    QCOMPARE(stack->geometry(), QRect(0, 0, 900, 600));
    // The order matches the stack indexes used by the other tests, from 0 for splash to 4 for
    // emailConfirm.
    const QStringList names = {"splash", "login", "home", "reset", "emailConfirm"};
    const QStringList classes = {"SplashView", "LoginView", "HomeView", "ResetPassView", "EmailConfirmView"};
    QCOMPARE(stack->count(), names.size());
    for (int i = 0; i < names.size(); ++i) {
        QCOMPARE(stack->widget(i)->objectName(), names[i]);
        QCOMPARE(QString::fromLatin1(stack->widget(i)->metaObject()->className()), classes[i]);
    }
    // The window opens on the splash page with its teal background.
    QCOMPARE(stack->currentIndex(), 0);
    QCOMPARE(stack->styleSheet(), QStringLiteral("QStackedWidget{background:#058BAA;}"));
}

void TestOndrelLayerStart::pageBackgrounds_data()
{
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("background");
    QTest::newRow("splash") << QByteArray("goToSplashView") << 0 << "QStackedWidget{background:#058BAA;}";
    QTest::newRow("login") << QByteArray("goToLoginView") << 1 << "QStackedWidget{background:#FFFFFF;}";
    QTest::newRow("home") << QByteArray("goToHomeView") << 2 << "QStackedWidget{background:#FFFFFF;}";
    QTest::newRow("reset") << QByteArray("goToResetView") << 3 << "QStackedWidget{background:#FFFFFF;}";
    QTest::newRow("confirm") << QByteArray("goToEmailConfirmView") << 4 << "QStackedWidget{background:#FFFFFF;}";
}

void TestOndrelLayerStart::pageBackgrounds()
{
    QFETCH(QByteArray, slot);
    QFETCH(int, index);
    QFETCH(QString, background);

    MessageBoxAnswerer answerer;
    MainView window;
    auto *stack = window.findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
    // Going to the home page from the teal splash page and back exercises both colours.
    QVERIFY(QMetaObject::invokeMethod(&window, "goToHomeView"));
    QVERIFY(QMetaObject::invokeMethod(&window, "goToSplashView"));

    // The flag is set before switching and is read back afterwards to show that the slot left it
    // unchanged.
    SettingsStore::setIsLoggedIn(true);
    // invokeMethod returns false when no invokable with this name exists, so a misspelt slot fails
    // here.
    QVERIFY(QMetaObject::invokeMethod(&window, slot.constData()));
    QCOMPARE(stack->currentIndex(), index);
    QCOMPARE(stack->styleSheet(), background);
    // Switching pages leaves the logged-in flag to the pages.
    QCOMPARE(SettingsStore::getIsLoggedIn(), true);
}

void TestOndrelLayerStart::pageSignalsSwitchPages_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QByteArray>("signal");
    QTest::addColumn<int>("index");
    QTest::newRow("splash to login") << "splash" << QByteArray("openLoginView") << 1;
    QTest::newRow("splash to home") << "splash" << QByteArray("openHomeView") << 2;
    QTest::newRow("login to home") << "login" << QByteArray("openHomeView") << 2;
    QTest::newRow("login to reset") << "login" << QByteArray("openResetView") << 3;
    QTest::newRow("home to login") << "home" << QByteArray("openLoginView") << 1;
    QTest::newRow("reset to login") << "reset" << QByteArray("openLoginView") << 1;
    QTest::newRow("reset to confirm") << "reset" << QByteArray("openEmailConfirmView") << 4;
    QTest::newRow("confirm to login") << "emailConfirm" << QByteArray("openLoginView") << 1;
}

void TestOndrelLayerStart::pageSignalsSwitchPages()
{
    QFETCH(QString, page);
    QFETCH(QByteArray, signal);
    QFETCH(int, index);

    MessageBoxAnswerer answerer;
    MainView window;
    auto *stack = window.findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
    // findChild matches objectName recursively under the stack, using the page names checked in
    // windowStacksFivePages.
    QWidget *sender = stack->findChild<QWidget *>(page);
    QVERIFY(sender);
    // Signals are invokable by name, so this emits the page's signal directly; the expected index
    // shows that MainView connects it to a page switch.
    QVERIFY(QMetaObject::invokeMethod(sender, signal.constData()));
    QCOMPARE(stack->currentIndex(), index);
}

// QTEST_MAIN creates the application and runs the private slots in declaration order, with
// initTestCase first.
QTEST_MAIN(TestOndrelLayerStart)
#include "tst_ondrellayerstart.moc"
