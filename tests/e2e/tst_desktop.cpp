// Both programs used as a person uses them on an installed Linux system:
// real binaries run as an unprivileged uid on a virtual display with a tray,
// the tunnel service as root starting OpenVPN for them, the demo service and
// a real OpenVPN server; driven by mouse and keyboard events, checked by what
// the screen shows and by the network the program leaves behind.
// (A program running as root starts OpenVPN itself: e2e_demo_* cover that.)

#include "demodesktop.h"
#include "desktopflows.h"
#include "networklab.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <memory>

namespace {

// Ids no account of the machine needs: the service's group for this test, a
// member of it and an outsider.
constexpr uint kGroup = 64300;
const DesktopUser kMember{64301, {kGroup}};
const DesktopUser kOutsider{64302, {}};

} // namespace

class TestDesktop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void quorlinAsMember();
    void ondrellayerAsMember();
    void outsiderSeesTheNetdevBox_data();
    void outsiderSeesTheNetdevBox();
    void killedWhileConnectedLeavesNoTunnel_data();
    void killedWhileConnectedLeavesNoTunnel();

private:
    void programs_data();

    DemoDesktop m_desktop;
    QTemporaryDir m_serviceDir;
    std::unique_ptr<DesktopSession> m_session; // one per test function
};

void TestDesktop::initTestCase()
{
    QVERIFY2(m_desktop.start(), qPrintable(m_desktop.errorString()));
    // The service's socket in a folder every user may pass through, as /run.
    QCOMPARE(::chmod(QFile::encodeName(m_serviceDir.path()).constData(), 0711), 0);
    const QString socket = m_serviceDir.filePath("service.socket");
    QVERIFY(QDir().mkpath(m_serviceDir.filePath("runtime")));
    QVERIFY2(m_desktop.startTunnelService({QCoreApplication::applicationDirPath() + "/marvessa-vpn-service", "--socket",
                                           socket, "--group", QString::number(kGroup), "--runtime-dir",
                                           m_serviceDir.filePath("runtime")},
                                          socket),
             qPrintable(m_desktop.errorString()));
    m_desktop.setTunnelSocket(socket);
}

void TestDesktop::init()
{
    m_session = std::make_unique<DesktopSession>(m_desktop);
}

void TestDesktop::cleanup()
{
    m_session.reset();
}

void TestDesktop::programs_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("quorlin") << "quorlin";
    QTest::newRow("ondrellayer") << "ondrellayer";
}

void TestDesktop::quorlinAsMember()
{
    DesktopSession &s = *m_session;
    const ProgramFlow &flow = quorlinFlow();
    // Another server or gateway while connected: the tunnel is made again, for it.
    if (!s.connect(flow, flow.program, kMember) || !s.switchOver(flow, kMember))
        return;

    const QRect status(450, 210, 150, 20), address(400, 235, 250, 20);
    play(s.driver(),
         {
             {flow.startTunnel, {}, status, "disconnected", shows("VPN Disconnected"), kTunnelMs},
             {{}, {}, address, "unprotected-ip", shows("Unprotected IP : " + NetworkLab::homeAddress()), kTunnelMs},
         });
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(m_desktop.clientOpenVpnProcesses().isEmpty(), 15000);
    QCOMPARE(NetworkLab::resolve(NetworkLab::testName()), NetworkLab::homeAnswer());

    s.quitFromTray();
    if (QTest::currentTestFailed())
        return;
    const QByteArray log = s.programLog();
    QVERIFY(log.contains("Row Clicked"));
    QVERIFY(log.contains("Connect Button Pressed"));
    QVERIFY2(!log.contains("demo1234"), "the password reached the debug log");
}

void TestDesktop::ondrellayerAsMember()
{
    DesktopSession &s = *m_session;
    const ProgramFlow &flow = ondrellayerFlow();
    // Another server or gateway while connected: the tunnel is made again, for it.
    if (!s.connect(flow, flow.program, kMember) || !s.switchOver(flow, kMember))
        return;

    const QRect loginButton(300, 430, 300, 40), panelTitle(40, 20, 220, 20);
    const QPoint menuOrBack(30, 30);
    play(s.driver(),
         {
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
    QCOMPARE(m_desktop.clientOpenVpnProcesses().size(), 1);

    // Quit while connected takes the tunnel down first.
    s.quitFromTray();
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(!s.programLog().contains("demo1234"), "the password reached the debug log");
}

void TestDesktop::outsiderSeesTheNetdevBox_data()
{
    programs_data();
}

void TestDesktop::outsiderSeesTheNetdevBox()
{
    QFETCH(QString, program);
    DesktopSession &s = *m_session;
    const ProgramFlow &flow = flowOf(program);
    s.start(flow, flow.program, kOutsider);
    if (QTest::currentTestFailed())
        return;
    play(s.driver(), flow.login + QVector<Step>{{flow.startTunnel}});
    if (QTest::currentTestFailed())
        return;

    // A message box over the window says what to do.
    QString seen;
    const bool told = s.driver().waitForWindow(s.programId(), "netdev-box", shows("netdev"), kScreenMs, &seen);
    QVERIFY2(told, qPrintable("the box shows: " + seen));
    QVERIFY2(squeezed(seen).contains(squeezed("sudo adduser")), qPrintable(seen));
    QVERIFY2(m_desktop.tunnelServiceLog().contains(
                 QStringLiteral("Caller Refused: uid %1").arg(kOutsider.uid).toLatin1()),
             m_desktop.tunnelServiceLog().constData());
    QVERIFY(m_desktop.clientOpenVpnProcesses().isEmpty());
    QVERIFY2(NetworkLab::clientState() == s.networkBefore(), qPrintable(NetworkLab::changesSince(s.networkBefore())));
    QCOMPARE(NetworkLab::resolve(NetworkLab::testName()), NetworkLab::homeAnswer());

    s.driver().key("Return");
    s.quitFromTray();
}

void TestDesktop::killedWhileConnectedLeavesNoTunnel_data()
{
    programs_data();
}

void TestDesktop::killedWhileConnectedLeavesNoTunnel()
{
    QFETCH(QString, program);
    DesktopSession &s = *m_session;
    const ProgramFlow &flow = flowOf(program);
    if (!s.connect(flow, flow.program, kMember))
        return;

    // No Quit, no chance to clean up: the service notices the caller gone.
    m_desktop.killProgram();
    QTRY_VERIFY_WITH_TIMEOUT(m_desktop.clientOpenVpnProcesses().isEmpty(), 15000);
    QTRY_VERIFY2_WITH_TIMEOUT(NetworkLab::clientState() == s.networkBefore(),
                              qPrintable(NetworkLab::changesSince(s.networkBefore())), 10000);
    // The firewall block outlives the tunnel by a moment (the end must reach
    // the program first): lookups work again within 2 s.
    QTRY_COMPARE_WITH_TIMEOUT(NetworkLab::resolve(NetworkLab::testName()), NetworkLab::homeAnswer(), 2000);
    QCOMPARE(NetworkLab::askEcho(), NetworkLab::homeAddress());
}

QTEST_GUILESS_MAIN(TestDesktop)
#include "tst_desktop.moc"
