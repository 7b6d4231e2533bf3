// When IPv6 is blocked beside a tunnel, decided on `ip -j route` output as the
// kernel gives it (the lab tests show the block itself at work).
#include "iproutejson.h"
#include "ipv6leakguard.h"

#include <QtTest>

using netconfig::Ipv6LeakGuard;

namespace {

// These are objects without the enclosing brackets, in the shape `ip -j route` prints, so rows can
// join them with commas; list() adds the brackets. Here the home link has an IPv4 default and
// subnet, and below it an IPv6 subnet, a link-local route and a default.
const QByteArray kHome4 = R"({"dst":"default","gateway":"198.51.100.1","dev":"home0","flags":[]},)"
                          R"({"dst":"198.51.100.0/24","dev":"home0","protocol":"kernel","scope":"link","prefsrc":"198.51.100.2","flags":[]})";
const QByteArray kHome6 = R"({"dst":"2001:db8:1::/64","dev":"home0","protocol":"kernel","metric":256,"flags":[],"pref":"medium"},)"
                          R"({"dst":"fe80::/64","dev":"home0","protocol":"kernel","metric":256,"flags":[],"pref":"medium"},)"
                          R"({"dst":"default","gateway":"2001:db8:1::1","dev":"home0","metric":1024,"flags":[],"pref":"medium"})";

QByteArray list(const QByteArray &routes)
{
    return '[' + routes + ']';
}

} // namespace

class TestIpv6LeakGuard : public QObject
{
    Q_OBJECT

private slots:
    // Across the rows, true is expected only when all of IPv4 leaves through the given device, by
    // a default or by both /1 halves, and IPv6 as a whole does not.
    void decision_data()
    {
        QTest::addColumn<QByteArray>("routes4");
        QTest::addColumn<QByteArray>("routes6");
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("block");
        const QByteArray def1 = kHome4 + R"(,{"dst":"0.0.0.0/1","gateway":"10.8.0.1","dev":"tun0","flags":[]},)"
                                         R"({"dst":"128.0.0.0/1","gateway":"10.8.0.1","dev":"tun0","flags":[]})";
        // The tunnel's own /64 is the only IPv6 it carries here.
        const QByteArray tunnelSubnet6 = kHome6 + R"(,{"dst":"2001:db8:8::/64","dev":"tun0","protocol":"kernel","metric":256,"flags":[]})";
        QTest::newRow("def1, no IPv6 in the tunnel") << list(def1) << list(kHome6) << "tun0" << true;
        QTest::newRow("default replaced by the tunnel")
            << list(R"({"dst":"default","gateway":"10.8.0.1","dev":"tun0","flags":[]})") << list(kHome6) << "tun0" << true;
        QTest::newRow("def1, IPv6 only to the tunnel's subnet") << list(def1) << list(tunnelSubnet6) << "tun0" << true;
        // OpenVPN's IPv6 redirect leaves part of IPv6 on the home link (3000::/4
        // here, 4000::/2 and more with all its routes): the block goes beside
        // it, shorter than every route of the tunnel.
        QTest::newRow("def1, redirect-gateway ipv6")
            << list(def1)
            << list(tunnelSubnet6 + R"(,{"dst":"::/3","dev":"tun0","metric":1024,"flags":[]},)"
                                    R"({"dst":"2000::/4","dev":"tun0","metric":1024,"flags":[]})")
            << "tun0" << true;
        // Even with all four redirect routes, 4000:: through fbff:: and fe00:: upward still go
        // home, so the block stays.
        QTest::newRow("def1, all of OpenVPN's IPv6 redirect")
            << list(def1)
            << list(tunnelSubnet6 + R"(,{"dst":"::/3","dev":"tun0","metric":1024,"flags":[]},)"
                                    R"({"dst":"2000::/4","dev":"tun0","metric":1024,"flags":[]},)"
                                    R"({"dst":"3000::/4","dev":"tun0","metric":1024,"flags":[]},)"
                                    R"({"dst":"fc00::/7","dev":"tun0","metric":1024,"flags":[]})")
            << "tun0" << true;
        // A server's short prefix must not switch the block off.
        QTest::newRow("def1 and a pushed ::/4")
            << list(def1) << list(kHome6 + R"(,{"dst":"::/4","dev":"tun0","metric":1024,"flags":[]})") << "tun0" << true;
        // ::/1 and 8000::/1 together send all of IPv6 through tun0, so no block is expected.
        QTest::newRow("IPv6 halves through the tunnel")
            << list(def1)
            << list(kHome6 + R"(,{"dst":"::/1","dev":"tun0","metric":1024,"flags":[]},)"
                             R"({"dst":"8000::/1","dev":"tun0","metric":1024,"flags":[]})")
            << "tun0" << false;
        // Both halves must be on the named device; one on tun1 leaves half of IPv6 outside that
        // device.
        QTest::newRow("IPv6 halves, one through another device")
            << list(def1)
            << list(kHome6 + R"(,{"dst":"::/1","dev":"tun0","metric":1024,"flags":[]},)"
                             R"({"dst":"8000::/1","dev":"tun1","metric":1024,"flags":[]})")
            << "tun0" << true;
        // With half of IPv4 still on the home default, no block is expected.
        QTest::newRow("half of def1 only")
            << list(kHome4 + R"(,{"dst":"0.0.0.0/1","gateway":"10.8.0.1","dev":"tun0","flags":[]})") << list(kHome6)
            << "tun0" << false;
        // Metric 1 puts the tunnel's IPv6 default ahead of the home one at 1024.
        QTest::newRow("IPv6 default through the tunnel")
            << list(def1) << list(kHome6 + R"(,{"dst":"default","dev":"tun0","metric":1,"flags":[]})") << "tun0" << false;
        QTest::newRow("split tunnel, IPv4 default at home")
            << list(kHome4 + R"(,{"dst":"10.8.0.0/24","dev":"tun0","flags":[]})") << list(kHome6) << "tun0" << false;
        // tun1 carries no IPv4 route here, so the halves on tun0 do not count for it.
        QTest::newRow("another device's halves") << list(def1) << list(kHome6) << "tun1" << false;
        QTest::newRow("device unknown") << list(def1) << list(kHome6) << "" << false;
        // "[]" parses to no IPv6 routes, and a block is still expected.
        QTest::newRow("no IPv6 on the machine") << list(def1) << QByteArray("[]") << "tun0" << true;
    }

    void decision()
    {
        QFETCH(QByteArray, routes4);
        QFETCH(QByteArray, routes6);
        QFETCH(QString, device);
        QFETCH(bool, block);
        // value_or turns a document that fails to parse into no routes. Both families go into one
        // list.
        const auto routes = routesFromIpJson(4, routes4).value_or(netconfig::KernelRoutes()) +
                            routesFromIpJson(6, routes6).value_or(netconfig::KernelRoutes());
        QCOMPARE(Ipv6LeakGuard::needsBlock(routes, device), block);
    }
};

QTEST_GUILESS_MAIN(TestIpv6LeakGuard)
#include "tst_ipv6leakguard.moc"
