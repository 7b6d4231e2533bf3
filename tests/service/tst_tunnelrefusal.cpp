// What a user of either program sees when the tunnel service cannot give
// them a tunnel: one plain message box saying what to do, and Disconnected.
// A stand-in service on a socket of the test's answers as the real one would.
#include "messageboxanswerer.h"
#include "openvpnprocess.h"
#include "serviceopenvpnprocess.h"
#include "startup.h"
#include "statuslist.h"
#include "tunnelprotocol.h"
#include "vpnconnection.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

class TestTunnelRefusal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void userIsToldWhatToDo_data();
    void userIsToldWhatToDo();
    void aServiceThatNeverAnswersDoesNotHoldQuit();

private:
    QTemporaryDir m_dir;
    QWidget m_window;
};

void TestTunnelRefusal::initTestCase()
{
    qRegisterMetaType<Status>("Status");
    OpenVpnProcess::setFactory([](QObject *parent) { return new ServiceOpenVpnProcess(parent); });
    startTunnelsAsUser(&m_window);
}

void TestTunnelRefusal::cleanupTestCase()
{
    OpenVpnProcess::setFactory({});
}

void TestTunnelRefusal::userIsToldWhatToDo_data()
{
    QTest::addColumn<QByteArray>("reply"); // "" : no service at all
    QTest::addColumn<QString>("text");
    const QString notRunning = QStringLiteral(
        "The VPN service is not running. Ask your administrator to install the program's package or to run: "
        "sudo systemctl enable --now marvessa-vpn-service.socket");
    QTest::newRow("no service") << QByteArray() << notRunning;
    QTest::newRow("caller refused")
        << TunnelProtocol::refused(TunnelProtocol::Refusal::Caller, QStringLiteral("uid 1000 is not in group netdev"))
        << QStringLiteral("Your account may not start VPN connections on this computer. Ask your administrator to add "
                          "it to the group netdev (sudo adduser <your name> netdev), then log out and in again.");
    QTest::newRow("option refused")
        << TunnelProtocol::refused(TunnelProtocol::Refusal::Option, QStringLiteral("plugin (line 3: not allowed)"))
        << QStringLiteral("This server's configuration contains a setting that is not allowed on this computer. "
                          "Please contact support.");
    QTest::newRow("management socket refused")
        << TunnelProtocol::refused(TunnelProtocol::Refusal::Management, QStringLiteral("management socket not usable"))
        << QStringLiteral("The VPN service refused the connection. Please reinstall the program or contact support.");
    QTest::newRow("a tunnel of the user still runs")
        << TunnelProtocol::refused(TunnelProtocol::Refusal::Limit, QStringLiteral("a tunnel of this user runs"))
        << QStringLiteral("A VPN connection of your account is still running, or the VPN service is busy. Please try "
                          "again in a moment.");
    // The service runs: telling the user it does not would send them the wrong way.
    QTest::newRow("OpenVPN missing beside the service")
        << TunnelProtocol::failed(QStringLiteral("OpenVPN Process Error: No such file or directory"))
        << QStringLiteral("OpenVPN could not be started on this computer. The VPN service's log says why "
                          "(journalctl -u marvessa-vpn-service). Please reinstall the program or contact support.");
}

void TestTunnelRefusal::userIsToldWhatToDo()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, text);
    const QString socket = m_dir.filePath(QStringLiteral("service.socket"));
    QLocalServer service;
    QByteArray request;
    if (!reply.isEmpty()) {
        QVERIFY(service.listen(socket));
        connect(&service, &QLocalServer::newConnection, &service, [&] {
            QLocalSocket *caller = service.nextPendingConnection();
            connect(caller, &QLocalSocket::readyRead, caller, [&, caller] {
                request += caller->readAll();
                if (request.endsWith('\n')) {
                    caller->write(reply);
                    caller->disconnectFromServer();
                }
            });
        });
    }
    qputenv("MARVESSA_TUNNEL_SOCKET", QFile::encodeName(socket));

    MessageBoxAnswerer boxes;
    auto vpn = VPNConnection::instance();
    QSignalSpy status(vpn.get(), &VPNConnection::statusChanged);
    vpn->connect(QStringLiteral("client\nplugin x.so\n"), QStringLiteral("alice"), QStringLiteral("pw"));
    QTRY_COMPARE(boxes.count(), 1);
    QCOMPARE(boxes.at(0).text, text);
    QVERIFY(!boxes.at(0).hasParent);
    QVERIFY(boxes.at(0).title.isEmpty());
    QTRY_COMPARE(statuses(status), QList<int>({Connecting, Disconnected}));
    if (!reply.isEmpty()) {
        const QJsonObject sent = TunnelProtocol::parse(request.trimmed());
        QCOMPARE(sent.value(QLatin1String("config")).toString(), QStringLiteral("client\nplugin x.so\n"));
        QVERIFY(sent.value(QLatin1String("management")).toString().endsWith(QLatin1String("/management")));
    }
    QTest::qWait(100);
    QCOMPARE(boxes.count(), 1);
}

void TestTunnelRefusal::aServiceThatNeverAnswersDoesNotHoldQuit()
{
    // The stand-in starts "OpenVPN" and then says nothing more, not even to a stop.
    const QString socket = m_dir.filePath(QStringLiteral("silent.socket"));
    QLocalServer service;
    QVERIFY(service.listen(socket));
    QLocalSocket *caller = nullptr;
    connect(&service, &QLocalServer::newConnection, &service, [&] {
        caller = service.nextPendingConnection();
        connect(caller, &QLocalSocket::readyRead, caller, [caller] {
            if (caller->readAll().contains("\"config\""))
                caller->write(TunnelProtocol::started(4242));
        });
    });
    qputenv("MARVESSA_TUNNEL_SOCKET", QFile::encodeName(socket));

    auto vpn = VPNConnection::instance();
    vpn->connect(QStringLiteral("client\n"), QStringLiteral("alice"), QStringLiteral("pw"));
    QTRY_COMPARE(OpenVpnProcess::running(), 1);
    bool ended = false;
    QObject context;
    vpn->disconnect();
    vpn->whenOpenVpnEnded(&context, [&] { ended = true; });
    QTest::ignoreMessage(QtWarningMsg, "Tunnel Service Unavailable: no answer to the stop request");
    // The stop request goes at once; the service's stop grace and its answer time.
    QTRY_VERIFY_WITH_TIMEOUT(ended, 15000);
    QCOMPARE(OpenVpnProcess::running(), 0);
    // Dropping the connection is what tells the service to end OpenVPN.
    QTRY_COMPARE(caller->state(), QLocalSocket::UnconnectedState);
}

QTEST_MAIN(TestTunnelRefusal)
#include "tst_tunnelrefusal.moc"
