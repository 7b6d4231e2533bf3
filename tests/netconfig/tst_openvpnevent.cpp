// What OpenVPN hands our OpenVPN plugin: with the kernel's routes, the only
// things the tunnel's network is changed from.
#include "openvpnevent.h"

#include <QtTest>

using netconfig::OpenVpnEvent;

namespace {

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
};

void TestOpenVpnEvent::readsTheEnvironment_data()
{
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QStringList>("dns");
    QTest::addColumn<QStringList>("domains");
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
    QTest::newRow("up, nothing pushed") << environment({"script_type=up", "dev=tun3"}) << int(OpenVpnEvent::Up)
                                        << "tun3" << QStringList() << QStringList() << "" << QStringList();
    QTest::newRow("other hook") << environment({"script_type=down", "dev=tun0"}) << int(OpenVpnEvent::Unknown)
                                << "tun0" << QStringList() << QStringList() << "" << QStringList();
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

    const OpenVpnEvent event = OpenVpnEvent::read(report);
    QCOMPARE(int(event.kind), kind);
    QCOMPARE(event.settings.device, device);
    QCOMPARE(event.settings.dnsServers, dns);
    QCOMPARE(event.settings.searchDomains, domains);
    QCOMPARE(event.trustedIp, server);
    QCOMPARE(event.routes, routes);
}

QTEST_GUILESS_MAIN(TestOpenVpnEvent)
#include "tst_openvpnevent.moc"
