// What OpenVPN's own output tells about the tunnel it set up.
#include "openvpnoutput.h"

#include <QtTest>

using netconfig::OpenVpnOutput;
using netconfig::Route;
using netconfig::TunnelSettings;

// Needed so QList<Route> can be a QTest data column.
Q_DECLARE_METATYPE(QList<Route>)

namespace {

// As OpenVPN 2.6 prints them at --verb 3 with --suppress-timestamps.
const QByteArray kPushReply =
    "PUSH: Received control message: 'PUSH_REPLY,redirect-gateway def1,dhcp-option DNS 10.8.0.1,"
    "route-gateway 10.8.0.1,topology subnet,ping 2,ping-restart 10,ifconfig 10.8.0.2 "
    "255.255.255.0,peer-id 0,"
    "cipher AES-256-GCM,protocol-flags cc-exit tls-ekm dyn-tls-crypt,tun-mtu 1500'";
// The lines of a tunnel coming up, without the final ready line.
const QList<QByteArray> kTunnelUp{
    kPushReply,
    "OPTIONS IMPORT: --ip-win32 and/or --dhcp-option options modified",
    "net_route_v4_best_gw result: via 198.51.100.1 dev home0",
    "TUN/TAP device tun0 opened",
    "net_addr_v4_add: 10.8.0.2/24 dev tun0",
    "net_route_v4_add: 203.0.113.1/32 via 198.51.100.1 dev [NULL] table 0 metric -1",
    "net_route_v4_add: 0.0.0.0/1 via 10.8.0.1 dev [NULL] table 0 metric -1",
    "net_route_v4_add: 128.0.0.0/1 via 10.8.0.1 dev [NULL] table 0 metric -1",
};
// The line that makes addLine return TunnelReady and sets settings().ready.
const QByteArray kReady = "Initialization Sequence Completed";

// The routes from the three add lines. The device is empty because OpenVPN printed "[NULL]" for
// it.
const QList<Route> kTunnelRoutes{{"203.0.113.1/32", "198.51.100.1", ""},
                                 {"0.0.0.0/1", "10.8.0.1", ""},
                                 {"128.0.0.0/1", "10.8.0.1", ""}};

// Wraps options in the control-message line as OpenVPN prints it.
QByteArray pushReply(const QByteArray &options)
{
    return "PUSH: Received control message: 'PUSH_REPLY," + options + "'";
}

} // namespace

class TestOpenVpnOutput : public QObject
{
    Q_OBJECT

private slots:
    void readsTheTunnel_data();
    void readsTheTunnel();
    void pushedDnsOptions_data();
    void pushedDnsOptions();
};

void TestOpenVpnOutput::readsTheTunnel_data()
{
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<bool>("ready");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QStringList>("dns");
    QTest::addColumn<QList<Route>>("routes");

    // One ready line gives ready true and exactly one TunnelReady event.
    QTest::newRow("tunnel up") << kTunnelUp + QList<QByteArray>{kReady} << true << "tun0"
                               << QStringList{"10.8.0.1"} << kTunnelRoutes;
    // Device, DNS and routes are already read before the ready line arrives; only ready stays
    // false.
    QTest::newRow("not ready yet")
        << kTunnelUp << false << "tun0" << QStringList{"10.8.0.1"} << kTunnelRoutes;
    // Each line gets a leading time stamp, and the rows expect the same results, so the stamp must
    // be skipped.
    QList<QByteArray> stamped;
    for (const QByteArray &line : kTunnelUp + QList<QByteArray>{kReady})
        stamped << "2026-12-15 18:40:26 " + line;
    QTest::newRow("with time stamps")
        << stamped << true << "tun0" << QStringList{"10.8.0.1"} << kTunnelRoutes;
    // A clean end removes its routes; only what is left counts.
    QTest::newRow("routes removed")
        << kTunnelUp +
               QList<QByteArray>{
                   kReady,
                   "net_route_v4_del: 203.0.113.1/32 via 198.51.100.1 dev [NULL] table 0 metric -1",
                   "net_route_v4_del: 0.0.0.0/1 via 10.8.0.1 dev [NULL] table 0 metric -1"}
        << true << "tun0" << QStringList{"10.8.0.1"} << QList<Route>{kTunnelRoutes.at(2)};
    // The device name comes from the "opened" line, and a route keeps the device it names.
    QTest::newRow("named device and route device")
        << QList<QByteArray>{pushReply("dhcp-option DNS 10.9.0.1"),
                             "TUN/TAP device vpn-office opened",
                             "net_route_v4_add: 192.0.2.0/24 via 10.9.0.1 dev vpn-office table 0 "
                             "metric -1",
                             kReady}
        << true << "vpn-office" << QStringList{"10.9.0.1"}
        << QList<Route>{{"192.0.2.0/24", "10.9.0.1", "vpn-office"}};
    // A route OpenVPN failed to add, perhaps one the system had, is not its own.
    QTest::newRow("route not added")
        << QList<
               QByteArray>{pushReply("dhcp-option DNS 10.8.0.1"),
                           "net_route_v4_add: 198.51.100.0/24 via 198.51.100.1 dev [NULL] table 0 "
                           "metric -1",
                           "sitnl_send: rtnl: generic error (-17): File exists",
                           "NOTE: Linux route add command failed because route exists",
                           "net_route_v4_add: 192.0.2.0/24 via 198.51.100.1 dev [NULL] table 0 "
                           "metric -1",
                           "ERROR: Linux route add command failed",
                           kTunnelUp.at(6),
                           kReady}
        << true << "" << QStringList{"10.8.0.1"} << QList<Route>{kTunnelRoutes.at(1)};
    // A long reply comes in parts before the tunnel is up.
    QTest::newRow("reply in parts")
        << QList<QByteArray>{pushReply("dhcp-option DNS 10.8.0.1,push-continuation 2"),
                             pushReply("dhcp-option DNS 10.8.0.2,push-continuation 1"),
                             "TUN/TAP device tun0 opened", kReady}
        << true << "tun0" << QStringList{"10.8.0.1", "10.8.0.2"} << QList<Route>();
    // After a restart the new server's reply replaces the old one.
    QTest::newRow("restart") << kTunnelUp + QList<QByteArray>{kReady,
                                                              pushReply("dhcp-option DNS 10.8.1.1"),
                                                              kReady}
                             << true << "tun0" << QStringList{"10.8.1.1"} << kTunnelRoutes;
    // A reply with no dhcp-option leaves DNS empty, while the device is still read.
    QTest::newRow("nothing pushed")
        << QList<QByteArray>{pushReply("route-gateway 10.8.0.1,topology subnet"),
                             "TUN/TAP device tun3 opened", kReady}
        << true << "tun3" << QStringList() << QList<Route>();
    // "is busy" is not an "opened" line, and AUTH_FAILED is no PUSH_REPLY, so nothing is read.
    QTest::newRow("other lines")
        << QList<QByteArray>{"TUN/TAP device tun0 is busy",
                             "PUSH: Received control message: 'AUTH_FAILED'"}
        << false << "" << QStringList() << QList<Route>();
}

void TestOpenVpnOutput::readsTheTunnel()
{
    QFETCH(QList<QByteArray>, lines);
    QFETCH(bool, ready);
    QFETCH(QString, device);
    QFETCH(QStringList, dns);
    QFETCH(QList<Route>, routes);

    OpenVpnOutput output;
    // Counts the lines for which addLine reports TunnelReady.
    int readyEvents = 0;
    for (const QByteArray &line : lines)
        readyEvents += output.addLine(line) == OpenVpnOutput::TunnelReady;
    QCOMPARE(output.settings().ready, ready);
    // One event per ready line, plain or stamped. The restart row therefore expects two.
    QCOMPARE(readyEvents, lines.count(kReady) + lines.count("2026-12-15 18:40:26 " + kReady));
    QCOMPARE(output.settings().device, device);
    QCOMPARE(output.settings().dnsServers, dns);
    QCOMPARE(output.settings().routes, routes);
}

void TestOpenVpnOutput::pushedDnsOptions_data()
{
    QTest::addColumn<QByteArray>("options");
    QTest::addColumn<QStringList>("dns");
    QTest::addColumn<QStringList>("domains");

    QTest::newRow("two servers and a domain")
        << QByteArray(
               "dhcp-option DNS 10.8.0.1,dhcp-option DNS 203.0.113.53,dhcp-option DOMAIN corp.test")
        << QStringList{"10.8.0.1", "203.0.113.53"} << QStringList{"corp.test"};
    // "fd00:0:0::1" is stored in canonical form as "fd00::1".
    QTest::newRow("IPv6 server, canonical form")
        << QByteArray("dhcp-option DNS6 fd00:0:0::1") << QStringList{"fd00::1"} << QStringList();
    // DOMAIN and DOMAIN-SEARCH both add to searchDomains, in pushed order.
    QTest::newRow("search domains")
        << QByteArray("dhcp-option DOMAIN-SEARCH a.test,dhcp-option DOMAIN b.test") << QStringList()
        << QStringList{"a.test", "b.test"};
    // A repeated server is stored once.
    QTest::newRow("repeats once") << QByteArray("dhcp-option DNS 10.8.0.1,dhcp-option DNS 10.8.0.1")
                                  << QStringList{"10.8.0.1"} << QStringList();
    // What would end up in the resolver file must be an address or a name.
    QTest::newRow("not addresses")
        << QByteArray("dhcp-option DNS 10.8.0.999,dhcp-option DNS ::1,dhcp-option DNS6 10.8.0.1,"
                      "dhcp-option DNS name.test,dhcp-option DNS 10.8.0.1 options")
        << QStringList() << QStringList();
    // A semicolon, a leading hyphen, an empty label and a tab each make a name invalid.
    QTest::newRow("not names") << QByteArray("dhcp-option DOMAIN a;b,dhcp-option DOMAIN -a.test,"
                                             "dhcp-option DOMAIN a..test,dhcp-option DOMAIN a\tb")
                               << QStringList() << QStringList();
    // Other dhcp-options and non-DNS options leave both lists empty.
    QTest::newRow("other options")
        << QByteArray("dhcp-option WINS 10.8.0.1,dhcp-option NTP 10.8.0.1,route 10.0.0.0")
        << QStringList() << QStringList();
}

void TestOpenVpnOutput::pushedDnsOptions()
{
    QFETCH(QByteArray, options);
    QFETCH(QStringList, dns);
    QFETCH(QStringList, domains);

    TunnelSettings settings;
    // readPushReply takes the text inside the quotes, starting at "PUSH_REPLY,", and fills the
    // given settings.
    OpenVpnOutput::readPushReply("PUSH_REPLY," + options, &settings);
    QCOMPARE(settings.dnsServers, dns);
    QCOMPARE(settings.searchDomains, domains);
}

QTEST_GUILESS_MAIN(TestOpenVpnOutput)
#include "tst_openvpnoutput.moc"
