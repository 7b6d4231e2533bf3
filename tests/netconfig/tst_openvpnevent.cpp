// What OpenVPN hands our OpenVPN plugin: with the kernel's routes, the only
// things the tunnel's network is changed from.
#include "openvpnevent.h"

#include <QtTest>

using netconfig::OpenVpnEvent;

namespace {

// Joins the entries, each ended by a NUL byte, into one NUL-separated block. An empty list gives
// an empty array.
QByteArray environment(const QList<QByteArray> &entries)
{
    QByteArray report;
    for (const QByteArray &entry : entries)
        report += entry + '\0';
    return report;
}

} // namespace

class TestOpenVpnEvent : public QObject
{
    Q_OBJECT

private slots:
    void readsTheEnvironment_data();
    void readsTheEnvironment();
    void dnsIsBoundedToWhatTheResolverUses_data();
    void dnsIsBoundedToWhatTheResolverUses();
    void routesThroughTheTunnel_data();
    void routesThroughTheTunnel();
};

void TestOpenVpnEvent::readsTheEnvironment_data()
{
    QTest::addColumn<QByteArray>("report");
    // The kind is carried as an int so the enum fits a data column.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("device");
    // DNS and DNS6 addresses share one list in pushed order, with IPv6 in canonical lower-case
    // form: "2001:DB8::0:1" is expected as "2001:db8::1".
    QTest::addColumn<QStringList>("dns");
    QTest::addColumn<QStringList>("domains");
    // Taken from trusted_ip; empty when that entry is absent or not an address.
    QTest::addColumn<QString>("server");
    QTest::addColumn<QStringList>("routes");

    // As OpenVPN 2.6 sets it for --route-up after a typical push.
    QTest::newRow("route-up") << environment({"script_type=route-up", "dev=tun0", "trusted_ip=203.0.113.1",
                                              "route_net_gateway=198.51.100.1", "route_vpn_gateway=10.8.0.1",
                                              "foreign_option_1=dhcp-option DNS 10.8.0.1",
                                              "foreign_option_2=dhcp-option DOMAIN corp.test",
                                              "foreign_option_3=dhcp-option DNS6 2001:DB8::0:1",
                                              "route_network_1=203.0.113.0", "route_netmask_1=255.255.255.0",
                                              "route_gateway_1=198.51.100.1", "route_network_2=10.9.0.0",
                                              "route_netmask_2=255.255.0.0", "route_gateway_2=10.8.0.1",
                                              "route_network_3=bad", "route_netmask_3=255.0.0.0",
                                              "route_gateway_3=10.8.0.1"})
                              << int(OpenVpnEvent::RouteUp) << "tun0" << QStringList{"10.8.0.1", "2001:db8::1"}
                              << QStringList{"corp.test"} << "203.0.113.1"
                              << QStringList{"203.0.113.0/24 via 198.51.100.1", "10.9.0.0/16 via 10.8.0.1"};
    // An up hook with only dev set yields kind Up, the device, and nothing else.
    QTest::newRow("up, nothing pushed") << environment({"script_type=up", "dev=tun3"}) << int(OpenVpnEvent::Up)
                                        << "tun3" << QStringList() << QStringList() << "" << QStringList();
    // An unknown hook yields kind Unknown, but the device is still read.
    QTest::newRow("other hook") << environment({"script_type=down", "dev=tun0"}) << int(OpenVpnEvent::Unknown)
                                << "tun0" << QStringList() << QStringList() << "" << QStringList();
    // No entries at all yield Unknown with every field empty.
    QTest::newRow("empty report") << QByteArray() << int(OpenVpnEvent::Unknown) << "" << QStringList()
                                  << QStringList() << "" << QStringList();
    // Read in order 1, 2, ...: a gap ends the list, as OpenVPN never leaves one.
    QTest::newRow("numbered in order, duplicates once")
        << environment({"script_type=route-up", "foreign_option_2=dhcp-option DNS 10.8.0.2",
                        "foreign_option_1=dhcp-option DNS 10.8.0.1", "foreign_option_3=dhcp-option DNS 10.8.0.1",
                        "foreign_option_5=dhcp-option DNS 10.8.0.5"})
        << int(OpenVpnEvent::RouteUp) << "" << QStringList{"10.8.0.1", "10.8.0.2"} << QStringList() << ""
        << QStringList();
    // Values go into a system file and tool arguments.
    QTest::newRow("values that are not addresses or names")
        << environment({"script_type=route-up", "dev=-x", "trusted_ip=example.test",
                        "foreign_option_1=dhcp-option DNS 10.8.0.1\nnameserver 192.0.2.66",
                        "foreign_option_2=dhcp-option DOMAIN a\nb", "foreign_option_3=dhcp-option DNS 300.1.1.1",
                        "foreign_option_4=dhcp-option DOMAIN-SEARCH -bad-.test",
                        "foreign_option_5=dhcp-option DNS6 10.8.0.1", "foreign_option_6=dhcp-option WINS 10.8.0.9"})
        << int(OpenVpnEvent::RouteUp) << "" << QStringList() << QStringList() << "" << QStringList();
    // A mask with a gap has no prefix length; guessing one would name routes
    // the tunnel did not add. The edge masks /0 and /32 are contiguous.
    for (const char *mask : {"255.0.255.0", "0.255.255.255", "255.255.255.253"})
        QTest::newRow(qPrintable(QStringLiteral("mask %1 refuses the event").arg(QLatin1String(mask))))
            << environment({"script_type=route-up", "dev=tun0", "foreign_option_1=dhcp-option DNS 10.8.0.1",
                            "route_network_1=10.9.0.0", "route_netmask_1=255.255.0.0", "route_gateway_1=10.8.0.1",
                            "route_network_2=10.10.0.0", "route_netmask_2=" + QByteArray(mask),
                            "route_gateway_2=10.8.0.1"})
            << int(OpenVpnEvent::Unknown) << "" << QStringList() << QStringList() << "" << QStringList();
    QTest::newRow("masks /0 and /32")
        << environment({"script_type=route-up", "route_network_1=0.0.0.0", "route_netmask_1=0.0.0.0",
                        "route_gateway_1=10.8.0.1", "route_network_2=192.0.2.7", "route_netmask_2=255.255.255.255",
                        "route_gateway_2=10.8.0.1"})
        << int(OpenVpnEvent::RouteUp) << "" << QStringList() << QStringList() << ""
        << QStringList{"0.0.0.0/0 via 10.8.0.1", "192.0.2.7/32 via 10.8.0.1"};
    // A device name containing a slash is refused, leaving the device empty, while the event stays
    // Up.
    QTest::newRow("device name with a folder") << environment({"script_type=up", "dev=../x"})
                                               << int(OpenVpnEvent::Up) << "" << QStringList() << QStringList()
                                               << "" << QStringList();
}

void TestOpenVpnEvent::readsTheEnvironment()
{
    QFETCH(QByteArray, report);
    QFETCH(int, kind);
    QFETCH(QString, device);
    QFETCH(QStringList, dns);
    QFETCH(QStringList, domains);
    QFETCH(QString, server);
    QFETCH(QStringList, routes);

    // Reads the block once and checks every field the row names.
    const OpenVpnEvent event = OpenVpnEvent::read(report);
    QCOMPARE(int(event.kind), kind);
    QCOMPARE(event.settings.device, device);
    QCOMPARE(event.settings.dnsServers, dns);
    QCOMPARE(event.settings.searchDomains, domains);
    QCOMPARE(event.trustedIp, server);
    QCOMPARE(event.routes, routes);
}

void TestOpenVpnEvent::dnsIsBoundedToWhatTheResolverUses_data()
{
    QTest::addColumn<QList<QByteArray>>("pushed");
    QTest::addColumn<QStringList>("dns");
    QTest::addColumn<QStringList>("domains");
    QList<QByteArray> many;
    for (int i = 1; i <= 250; ++i)
        many << "dhcp-option DNS 10.8." + QByteArray::number(i / 200) + '.' + QByteArray::number(i % 200 + 1);
    QTest::newRow("250 name servers: glibc reads 3") << many << QStringList{"10.8.0.2", "10.8.0.3", "10.8.0.4"}
                                                     << QStringList();
    QTest::newRow("this machine or nobody")
        << QList<QByteArray>{"dhcp-option DNS 127.0.0.1", "dhcp-option DNS 127.8.8.8", "dhcp-option DNS6 ::1",
                             "dhcp-option DNS 0.0.0.0", "dhcp-option DNS6 ::", "dhcp-option DNS6 ::ffff:127.0.0.1",
                             "dhcp-option DNS6 0:0::0001", "dhcp-option DNS 10.8.0.1"}
        << QStringList{"10.8.0.1"} << QStringList();
    QTest::newRow("refused ones take no place")
        << QList<QByteArray>{"dhcp-option DNS 127.0.0.53", "dhcp-option DNS 10.8.0.1", "dhcp-option DNS 10.8.0.1",
                             "dhcp-option DNS6 2001:db8::53", "dhcp-option DNS 0.0.0.0", "dhcp-option DNS 10.8.0.2",
                             "dhcp-option DNS 10.8.0.3"}
        << QStringList{"10.8.0.1", "2001:db8::53", "10.8.0.2"} << QStringList();
    QList<QByteArray> domains;
    // Eight search domains are pushed, and the row below expects only the first six.
    for (int i = 1; i <= 8; ++i)
        domains << "dhcp-option DOMAIN-SEARCH d" + QByteArray::number(i) + ".test";
    QTest::newRow("six search domains") << domains << QStringList()
                                        << QStringList{"d1.test", "d2.test", "d3.test", "d4.test", "d5.test", "d6.test"};
    const QByteArray label(63, 'a');
    const QByteArray longName = label + '.' + label + '.' + label + ".test"; // 196 characters
    // The long name takes 196 characters. Adding the 68-character second domain and a space would
    // make 265, and the test expects it dropped. short.test brings the total only to 207 and is
    // kept, so later, shorter domains are still tried.
    QTest::newRow("256 characters of search list")
        << QList<QByteArray>{"dhcp-option DOMAIN " + longName, "dhcp-option DOMAIN-SEARCH " + label + ".test",
                             "dhcp-option DOMAIN-SEARCH short.test"}
        << QStringList() << QStringList{QString::fromLatin1(longName), "short.test"};
}

void TestOpenVpnEvent::dnsIsBoundedToWhatTheResolverUses()
{
    QFETCH(QList<QByteArray>, pushed);
    QFETCH(QStringList, dns);
    QFETCH(QStringList, domains);
    QList<QByteArray> entries{"script_type=route-up", "dev=tun0"};
    // Options are numbered from 1 with no gap, since a gap would end the list early.
    for (int i = 0; i < pushed.size(); ++i)
        entries << "foreign_option_" + QByteArray::number(i + 1) + '=' + pushed.at(i);
    const OpenVpnEvent event = OpenVpnEvent::read(environment(entries));
    QCOMPARE(event.settings.dnsServers, dns);
    QCOMPARE(event.settings.searchDomains, domains);
    // The domains joined by single spaces must stay within kMaxSearchChars.
    QVERIFY(event.settings.searchDomains.join(' ').size() <= OpenVpnEvent::kMaxSearchChars);
}

void TestOpenVpnEvent::routesThroughTheTunnel_data()
{
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<QStringList>("tunnelRoutes");
    // IPv6 routes are kept unless they go via net_gateway_ipv6, and prefixes are normalised:
    // 2000:0::/4 is expected as 2000::/4.
    QTest::addColumn<QStringList>("tunnelRoutes6");
    QTest::addColumn<bool>("redirect4");
    QTest::addColumn<bool>("redirect6");
    // As OpenVPN 2.6 sets it at --up for redirect-gateway def1 ipv6, a pushed
    // route to its own gateway and one to the home gateway.
    QTest::newRow("def1 ipv6 and routes")
        << environment({"script_type=up", "dev=tun0", "route_redirect_gateway_ipv4=1", "route_redirect_gateway_ipv6=1",
                        "route_net_gateway=198.51.100.1", "route_vpn_gateway=10.8.0.1",
                        "route_network_1=192.0.2.0", "route_netmask_1=255.255.255.0", "route_gateway_1=198.51.100.1",
                        "route_network_2=10.9.0.0", "route_netmask_2=255.255.0.0", "route_gateway_2=10.8.0.1",
                        "net_gateway_ipv6=2001:db8:1::1", "route_ipv6_network_1=::/3",
                        "route_ipv6_gateway_1=2001:db8:8::1", "route_ipv6_network_2=2000:0::/4",
                        "route_ipv6_gateway_2=2001:db8:8::1", "route_ipv6_network_3=2001:db8:5::/48",
                        "route_ipv6_gateway_3=2001:db8:1::1"})
        << QStringList{"10.9.0.0/16"} << QStringList{"::/3", "2000::/4"} << true << true;
    // OpenVPN 2.6 at --route-up, once it has redirected IPv4's default.
    QTest::newRow("redirected") << environment({"script_type=route-up", "redirect_gateway=1"}) << QStringList()
                                << QStringList() << true << false;
    // redirect_gateway=0 means no redirect.
    QTest::newRow("not redirected") << environment({"script_type=route-up", "redirect_gateway=0"}) << QStringList()
                                    << QStringList() << false << false;
    // A value of 2 in route_redirect_gateway_ipv4 still counts as an IPv4 redirect.
    QTest::newRow("block-local") << environment({"script_type=up", "route_redirect_gateway_ipv4=2"}) << QStringList()
                                 << QStringList() << true << false;
    // A pushed route via the VPN gateway is a tunnel route, but it does not redirect the default.
    QTest::newRow("split tunnel") << environment({"script_type=up", "route_vpn_gateway=10.8.0.1",
                                                  "route_network_1=10.9.0.0", "route_netmask_1=255.255.0.0",
                                                  "route_gateway_1=10.8.0.1"})
                                  << QStringList{"10.9.0.0/16"} << QStringList() << false << false;
    // A non-address network, a length over 128 and a bare address without a length are all
    // dropped. "no" is not a redirect.
    QTest::newRow("not prefixes")
        << environment({"script_type=up", "route_ipv6_network_1=x/3", "route_ipv6_network_2=::/129",
                        "route_ipv6_network_3=::", "route_redirect_gateway_ipv4=no"})
        << QStringList() << QStringList() << false << false;
}

void TestOpenVpnEvent::routesThroughTheTunnel()
{
    QFETCH(QByteArray, report);
    QFETCH(QStringList, tunnelRoutes);
    QFETCH(QStringList, tunnelRoutes6);
    QFETCH(bool, redirect4);
    QFETCH(bool, redirect6);
    const OpenVpnEvent event = OpenVpnEvent::read(report);
    QCOMPARE(event.tunnelRoutes, tunnelRoutes);
    QCOMPARE(event.tunnelRoutes6, tunnelRoutes6);
    QCOMPARE(event.redirectIpv4, redirect4);
    QCOMPARE(event.redirectIpv6, redirect6);
}

QTEST_GUILESS_MAIN(TestOpenVpnEvent)
#include "tst_openvpnevent.moc"
