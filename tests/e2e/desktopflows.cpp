#include "desktopflows.h"

#include "networklab.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

// Quorlin: the status line and address of the right pane; the connect button.
const QRect kQuorlinStatus(450, 210, 150, 20), kQuorlinAddress(400, 235, 250, 20);
const QRect kQuorlinCountry(455, 373, 150, 16), kQuorlinCity(456, 388, 150, 16);
const QPoint kQuorlinConnect(525, 140);

// OndrelLayer: the status box and address; the gateway rows, 30 pixels apart.
const QRect kOndrelStatus(450, 180, 300, 40), kOndrelAddress(450, 240, 300, 20);

ProgramFlow makeQuorlin()
{
    ProgramFlow f;
    f.program = "quorlin";
    f.title = "Quorlin";
    f.window = {800, 500};
    f.tunnelUser = "demo";
    f.login = {
        // Splash, then the login page of a fresh account.
        {{}, {}, {275, 400, 250, 40}, "login-page", shows("Login")},
        {{395, 245}, "demo"},
        {{385, 335}, "demo1234"},
        // Home: idle, the first server of the list chosen.
        {{400, 420}, {}, kQuorlinStatus, "home", showsOnly("VPN Disconnected", {})},
        {{}, {}, kQuorlinCountry, "first-server", shows("United States")},
    };
    f.startTunnel = kQuorlinConnect;
    f.connect = {
        // Server list: search a country, open its group, pick a city.
        {{70, 30}},
        {{110, 96}, "Japan", {0, 176, 250, 40}, "search", shows("Japan")},
        {{130, 196}, {}, {0, 256, 250, 40}, "group-open", shows("Tokyo")},
        {{130, 276}, {}, kQuorlinCountry, "chosen-country", shows("Japan")},
        {{}, {}, kQuorlinCity, "chosen-city", shows("Tokyo")},
        {kQuorlinConnect},
    };
    // Through the real tunnel the lookup sees the protected address.
    f.connected = {
        {{}, {}, kQuorlinStatus, "connected", showsOnly("VPN Connected", {"Disconnected"}), kTunnelMs},
        {{}, {}, kQuorlinAddress, "protected-ip", shows("Protected IP : " + NetworkLab::exitAddress()), kTunnelMs},
    };
    f.connect += f.connected;
    // The other city of the open group, listed above Tokyo.
    f.switchOver = {{{130, 236}, {}, kQuorlinCity, "switched-city", shows("Osaka")}};
    return f;
}

ProgramFlow makeOndrelLayer()
{
    ProgramFlow f;
    f.program = "ondrellayer";
    f.title = "Ondrel Layer";
    f.window = {900, 600};
    f.tunnelUser = "demo@ondrel.example";
    const QRect loginButton(300, 430, 300, 40);
    f.login = {
        // The splash runs about five seconds before the login page.
        {{}, {}, loginButton, "login-page", shows("Log In"), kScreenMs},
        {{445, 250}, "demo@ondrel.example"},
        {{420, 340}, "demo1234"},
        // Gateways of the company; a click on one connects at once.
        {loginButton.center(), {}, {80, 20, 200, 20}, "home", shows("Ondrel Demo Corp")},
        {{}, {}, {30, 125, 180, 20}, "first-gateway", shows("Head Office")},
    };
    f.startTunnel = {150, 135};
    f.connected = {
        {{}, {}, kOndrelStatus, "connected", showsOnly("Connected", {"Not", "Connecting"}), kTunnelMs},
        {{}, {}, kOndrelAddress, "public-ip", shows("Public IP : " + NetworkLab::exitAddress()), kTunnelMs},
    };
    f.connect = QVector<Step>{{f.startTunnel}} + f.connected;
    // The second company gateway.
    f.switchOver = {
        {{}, {}, {30, 155, 180, 20}, "second-gateway", shows("Dhaka Branch")},
        {{150, 165}},
    };
    return f;
}

} // namespace

const ProgramFlow &quorlinFlow()
{
    static const ProgramFlow flow = makeQuorlin();
    return flow;
}

const ProgramFlow &ondrellayerFlow()
{
    static const ProgramFlow flow = makeOndrelLayer();
    return flow;
}

const ProgramFlow &flowOf(const QString &program)
{
    return program == QLatin1String("quorlin") ? quorlinFlow() : ondrellayerFlow();
}

DesktopSession::DesktopSession(DemoDesktop &desktop)
    : m_desktop(desktop)
{
    QString name = QTest::currentTestFunction();
    if (QTest::currentDataTag())
        name += QLatin1Char('-') + QString::fromLatin1(QTest::currentDataTag());
    m_shotDir = QDir(QCoreApplication::applicationDirPath() + "/../e2e-screenshots").absolutePath() + "/" + name;
    QDir(m_shotDir).removeRecursively();
    m_driver = std::make_unique<DesktopDriver>(m_desktop.display(), m_shotDir);
    m_serviceLogStart = m_desktop.serviceLog().size();
    m_tunnelServiceLogStart = m_desktop.tunnelServiceLog().size();
}

DesktopSession::~DesktopSession()
{
    const bool failed = QTest::currentTestFailed();
    if (failed) {
        m_driver->save(m_driver->grab(), "at-failure");
        QFile log(m_shotDir + "/services.log");
        if (log.open(QIODevice::WriteOnly))
            log.write(m_desktop.serviceLog().mid(m_serviceLogStart) + "\n--- tunnel service\n"
                      + m_desktop.tunnelServiceLog().mid(m_tunnelServiceLogStart));
        qWarning("screenshots, program and service logs kept in %s", qPrintable(m_shotDir));
    }
    m_desktop.stopProgram();
    if (!failed)
        QDir(m_shotDir).removeRecursively();
}

void DesktopSession::start(const ProgramFlow &flow, const QString &program, const DesktopUser &user)
{
    // Each run starts from the lab's network as it was made, whatever an
    // earlier, failed run left behind.
    m_networkBefore = m_desktop.networkAtStart();
    QTRY_VERIFY_WITH_TIMEOUT(m_desktop.clientOpenVpnProcesses().isEmpty(), 15000);
    QTRY_VERIFY2_WITH_TIMEOUT(NetworkLab::clientState() == m_networkBefore,
                              qPrintable("left by an earlier run: " + NetworkLab::changesSince(m_networkBefore)), 10000);
    QVERIFY2(m_desktop.launch(program, m_shotDir + "/program.log", user), qPrintable(m_desktop.errorString()));
    QVERIFY2(m_driver->findWindow(flow.title, kScreenMs),
             qPrintable("no window " + flow.title + "; the program wrote: " + QString::fromLocal8Bit(programLog())));
    QCOMPARE(m_driver->windowGeometry().size(), flow.window);
}

qint64 DesktopSession::programId() const
{
    return m_desktop.program() ? m_desktop.program()->processId() : 0;
}

QByteArray DesktopSession::programLog() const
{
    QFile log(m_shotDir + "/program.log");
    return log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
}

void DesktopSession::checkTunnelInUse(const ProgramFlow &flow, const DesktopUser &user, int count)
{
    const auto since = [this] { return m_desktop.serviceLog().mid(m_serviceLogStart); };
    const QByteArray up = "tunnel up: " + flow.tunnelUser.toUtf8() + "\n";
    QTRY_VERIFY2_WITH_TIMEOUT(since().count(up) == count, since().constData(), kTunnelMs);
    play(*m_driver, flow.connected);
    if (QTest::currentTestFailed())
        return;
    // The tunnel service started each OpenVPN, for this uid.
    const QByteArray started = m_desktop.tunnelServiceLog().mid(m_tunnelServiceLogStart);
    QVERIFY2(started.count(QStringLiteral("OpenVPN Started: pid ").toLatin1()) == count
                 && started.count(QStringLiteral("for uid %1\n").arg(user.uid).toLatin1()) == count,
             started.constData());
    QCOMPARE(m_desktop.clientOpenVpnProcesses().size(), 1);
    // The address on the screen is the one the echo saw the lookup come from,
    // and the system's lookups go to the resolver the VPN server pushed.
    QVERIFY2(since().contains("address echo: a lookup came from " + NetworkLab::exitAddress().toLatin1()),
             since().constData());
    QCOMPARE(NetworkLab::resolve(NetworkLab::testName()), NetworkLab::vpnAnswer());
}

bool DesktopSession::connect(const ProgramFlow &flow, const QString &program, const DesktopUser &user)
{
    start(flow, program, user);
    if (!QTest::currentTestFailed())
        play(*m_driver, flow.login + flow.connect);
    if (!QTest::currentTestFailed())
        checkTunnelInUse(flow, user, 1);
    return !QTest::currentTestFailed();
}

bool DesktopSession::switchOver(const ProgramFlow &flow, const DesktopUser &user)
{
    play(*m_driver, flow.switchOver);
    if (!QTest::currentTestFailed())
        checkTunnelInUse(flow, user, 2);
    return !QTest::currentTestFailed();
}

void DesktopSession::quitFromTray()
{
    // Right click opens the tray menu, "Quit" is its first entry. The tray
    // host sits at the screen's top right; one icon, 24 pixels square.
    const QSize screen = m_driver->screenSize();
    m_driver->save(m_driver->grab(), "tray");
    m_driver->clickScreen(QPoint(screen.width() - 12, 12), 3);
    QTest::qWait(500);
    m_driver->save(m_driver->grab(), "tray-menu");
    m_driver->key("Down Return");
    QVERIFY2(m_desktop.waitForProgramExit(kTunnelMs), "the program did not end with 0 after Quit");
    QTRY_VERIFY_WITH_TIMEOUT(m_desktop.clientOpenVpnProcesses().isEmpty(), 15000);
    // The network is as the program found it.
    QTRY_VERIFY2_WITH_TIMEOUT(NetworkLab::clientState() == m_networkBefore,
                              qPrintable(NetworkLab::changesSince(m_networkBefore)), 10000);
}
