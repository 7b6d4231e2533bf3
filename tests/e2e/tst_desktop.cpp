// Both programs used as a person uses them: real binaries on a virtual
// display with a tray, the demo service and a real OpenVPN server, driven by
// mouse and keyboard events, checked by what the screen shows.

#include "demodesktop.h"
#include "desktopdriver.h"
#include "networklab.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

using Accept = std::function<bool(const QString &)>;

constexpr int kScreenMs = 30000; // a page change or a backend answer
constexpr int kTunnelMs = 90000; // a tunnel up or down, the address after it

// The screen text holds `expected` (blanks and case aside).
Accept shows(const QString &expected)
{
    return [expected](const QString &seen) { return squeezed(seen).contains(squeezed(expected)); };
}

// "Connected" alone, not "Not Connected" or "Connecting".
Accept showsOnly(const QString &expected, const QStringList &notWith)
{
    return [expected, notWith](const QString &seen) {
        const QString s = squeezed(seen);
        if (!s.contains(squeezed(expected)))
            return false;
        for (const QString &n : notWith) {
            if (s.contains(squeezed(n)))
                return false;
        }
        return true;
    };
}

// One user action and what the screen shows after it: click (if set), type
// (if set), then wait until the text read in `see` passes `accept`.
struct Step
{
    QPoint click;
    QString type;
    QRect see;
    QString label;
    Accept accept;
    int timeoutMs = kScreenMs;
};

// The tray host sits at the screen's top right; one icon, 24 pixels square.
QPoint trayIcon(const QSize &screen)
{
    return QPoint(screen.width() - 12, 12);
}

} // namespace

#define SEE(driver, rect, label, accept, timeout)                                                         \
    do {                                                                                                  \
        QString seen_;                                                                                    \
        QVERIFY2((driver).waitFor(rect, label, accept, timeout, &seen_),                                  \
                 qPrintable(QStringLiteral("%1: the screen shows \"%2\"").arg(label, seen_)));            \
    } while (false)

class TestDesktop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void quorlin();
    void ondrellayer();

private:
    QString shotDir() const;
    QString programLog(const QString &name) const;
    void quitFromTray(DesktopDriver &d, const QString &name);
    void start(DesktopDriver &d, const QString &program, const QString &title, QSize window);
    void play(DesktopDriver &d, const QVector<Step> &steps);

    DemoDesktop m_desktop;
    std::unique_ptr<DesktopDriver> m_driver; // one per test function
    QStringList m_networkBefore;              // routes and resolver file at the program's start
};

void TestDesktop::initTestCase()
{
    QVERIFY2(m_desktop.start(), qPrintable(m_desktop.errorString()));
}

QString TestDesktop::shotDir() const
{
    // Kept in the build folder when a run fails.
    return QDir(QCoreApplication::applicationDirPath() + "/../e2e-screenshots").absolutePath() + "/"
           + QTest::currentTestFunction();
}

QString TestDesktop::programLog(const QString &name) const
{
    return shotDir() + "/" + name + ".log";
}

void TestDesktop::init()
{
    QDir(shotDir()).removeRecursively();
    m_driver = std::make_unique<DesktopDriver>(m_desktop.display(), shotDir());
}

void TestDesktop::cleanup()
{
    if (QTest::currentTestFailed()) {
        m_driver->save(m_driver->grab(), "at-failure");
        qWarning("screenshots and program log kept in %s", qPrintable(shotDir()));
    }
    m_desktop.stopProgram();
    if (!QTest::currentTestFailed())
        QDir(shotDir()).removeRecursively();
}

void TestDesktop::quitFromTray(DesktopDriver &d, const QString &name)
{
    // Right click opens the tray menu, "Quit" is its first entry.
    d.save(d.grab(), "tray");
    d.clickScreen(trayIcon(d.screenSize()), 3);
    QTest::qWait(500);
    d.save(d.grab(), "tray-menu");
    d.key("Down Return");
    QVERIFY2(m_desktop.waitForProgramExit(kTunnelMs), qPrintable(name + " did not end with 0 after Quit"));
    QTRY_VERIFY_WITH_TIMEOUT(m_desktop.clientOpenVpnProcesses().isEmpty(), 15000);
    // The program put the network back as it found it before it ended.
    QVERIFY2(NetworkLab::clientState() == m_networkBefore, qPrintable(NetworkLab::changesSince(m_networkBefore)));
}

// Starts the program on a fresh account and finds its window.
void TestDesktop::start(DesktopDriver &d, const QString &program, const QString &title, QSize window)
{
    m_networkBefore = NetworkLab::clientState();
    QVERIFY(m_desktop.launch(program, programLog(program)));
    QVERIFY2(d.findWindow(title, kScreenMs), qPrintable("no window " + title));
    QCOMPARE(d.windowGeometry().size(), window);
}

void TestDesktop::play(DesktopDriver &d, const QVector<Step> &steps)
{
    for (const Step &step : steps) {
        if (!step.click.isNull())
            d.click(step.click);
        if (!step.type.isEmpty())
            d.type(step.type);
        if (step.see.isValid())
            SEE(d, step.see, step.label, step.accept, step.timeoutMs);
    }
}

void TestDesktop::quorlin()
{
    DesktopDriver &d = *m_driver;
    start(d, "quorlin", "Quorlin", {800, 500});
    if (QTest::currentTestFailed())
        return;
    const QRect status(450, 210, 150, 20), address(400, 235, 250, 20);
    const QRect country(455, 373, 150, 16), city(456, 388, 150, 16);
    const QPoint connectButton(525, 140);
    play(d, {
        // Splash, then the login page of a fresh account.
        {{}, {}, {275, 400, 250, 40}, "login-page", shows("Login")},
        {{395, 245}, "demo"},
        {{385, 335}, "demo1234"},
        // Home: idle, the first server of the list chosen.
        {{400, 420}, {}, status, "home", showsOnly("VPN Disconnected", {})},
        {{}, {}, country, "first-server", shows("United States")},
        // Server list: search a country, open its group, pick a city.
        {{70, 30}},
        {{110, 96}, "Japan", {0, 176, 250, 40}, "search", shows("Japan")},
        {{130, 196}, {}, {0, 256, 250, 40}, "group-open", shows("Tokyo")},
        {{130, 276}, {}, country, "chosen-country", shows("Japan")},
        {{}, {}, city, "chosen-city", shows("Tokyo")},
        // Connect through the real tunnel; the lookup then sees the protected address.
        {connectButton, {}, status, "connected", showsOnly("VPN Connected", {"Disconnected"}), kTunnelMs},
        {{}, {}, address, "protected-ip", shows("Protected IP : " + NetworkLab::exitAddress()), kTunnelMs},
    });
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(m_desktop.serviceLog().contains("tunnel up: demo"), m_desktop.serviceLog().constData());
    // The address on the screen is the one the echo saw the lookup come from,
    // and the system's lookups went to the resolver the VPN server pushed.
    for (const QByteArray &seen : {"address echo: a lookup came from " + NetworkLab::exitAddress().toLatin1(),
                                   QByteArray("answered by the VPN server's resolver")})
        QVERIFY2(m_desktop.serviceLog().contains(seen), m_desktop.serviceLog().constData());

    play(d, {
        {connectButton, {}, status, "disconnected", shows("VPN Disconnected"), kTunnelMs},
        {{}, {}, address, "unprotected-ip", shows("Unprotected IP : " + NetworkLab::homeAddress()), kTunnelMs},
    });
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(m_desktop.clientOpenVpnProcesses().isEmpty(), 15000);

    quitFromTray(d, "quorlin");

    QFile log(programLog("quorlin"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray text = log.readAll();
    QVERIFY(text.contains("Row Clicked"));
    QVERIFY(text.contains("Connect Button Pressed"));
    QVERIFY2(!text.contains("demo1234"), "the password reached the debug log");
}

void TestDesktop::ondrellayer()
{
    DesktopDriver &d = *m_driver;
    start(d, "ondrellayer", "Ondrel Layer", {900, 600});
    if (QTest::currentTestFailed())
        return;
    const QRect loginButton(300, 430, 300, 40), panelTitle(40, 20, 220, 20);
    const QPoint menuOrBack(30, 30);
    play(d, {
        // The splash runs about five seconds before the login page.
        {{}, {}, loginButton, "login-page", shows("Log In"), kScreenMs},
        {{445, 250}, "demo@ondrel.example"},
        {{420, 340}, "demo1234"},
        // Gateways of the company; a click on one connects at once.
        {loginButton.center(), {}, {80, 20, 200, 20}, "home", shows("Ondrel Demo Corp")},
        {{}, {}, {30, 125, 180, 20}, "first-gateway", shows("Head Office")},
        {{150, 135}, {}, {450, 180, 300, 40}, "connected", showsOnly("Connected", {"Not", "Connecting"}), kTunnelMs},
        {{}, {}, {450, 240, 300, 20}, "public-ip", shows("Public IP : " + NetworkLab::exitAddress()), kTunnelMs},
        // Option menu, then the devices: two earlier ones and this computer.
        {menuOrBack, {}, panelTitle, "option-menu", shows("Option")},
        {{150, 135}, {}, {50, 80, 200, 20}, "devices", shows("Connected Device - 3")},
        {{}, {}, {30, 135, 180, 20}, "first-device", shows("Dell Latitude 7490")},
        // Back to the menu and log out: the login page again, the tunnel untouched.
        {menuOrBack, {}, panelTitle, "option-menu-again", shows("Option")},
        {{150, 295}, {}, loginButton, "logged-out", shows("Log In")},
    });
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(m_desktop.serviceLog().contains("tunnel up: demo@ondrel.example"),
             m_desktop.serviceLog().constData());

    // Quit while connected takes the tunnel down first.
    quitFromTray(d, "ondrellayer");

    QFile log(programLog("ondrellayer"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY2(!log.readAll().contains("demo1234"), "the password reached the debug log");
}

QTEST_GUILESS_MAIN(TestDesktop)
#include "tst_desktop.moc"
