// The way out of the machine outside tunnels, as the network watch compares
// it: what OpenVPN itself does to the routes is no change, a move or a lost
// link is.
#include "networkwatch.h"

#include <QtTest>

using netconfig::KernelRoute;
using netconfig::KernelRoutes;
using netconfig::wayOutOf;

namespace {

// Every route gets the same protocol, "boot", so rows differ only in destination, gateway and
// device.
KernelRoute route(const QString &destination, const QString &gateway, const QString &device)
{
    KernelRoute r;
    r.destination = destination;
    r.gateway = gateway;
    r.device = device;
    r.protocol = QStringLiteral("boot");
    return r;
}

// kHomeDefault is the home link's default route. kToServer is the host route to the VPN server.
// kHalf is one tun0 half of a def1 redirect. kTunnelDefault is a default through tun0. kSubnet is
// the on-link home subnet, which has no gateway.
const KernelRoute kHomeDefault = route(QStringLiteral("default"), QStringLiteral("198.51.100.1"), QStringLiteral("home0"));
const KernelRoute kToServer = route(QStringLiteral("203.0.113.1"), QStringLiteral("198.51.100.1"), QStringLiteral("home0"));
const KernelRoute kHalf = route(QStringLiteral("0.0.0.0/1"), QStringLiteral("10.8.0.1"), QStringLiteral("tun0"));
const KernelRoute kTunnelDefault = route(QStringLiteral("default"), QStringLiteral("10.8.0.1"), QStringLiteral("tun0"));
const KernelRoute kSubnet = route(QStringLiteral("198.51.100.0/24"), QString(), QStringLiteral("home0"));

QStringList addressesAt(const QString &device, const QString &home)
{
    return device == QLatin1String("home0") ? QStringList{home} : QStringList{QStringLiteral("10.8.0.2")};
}

} // namespace

// Needed so QList<KernelRoute> can be a QTest data column.
Q_DECLARE_METATYPE(netconfig::KernelRoute)

class TestNetworkWatch : public QObject
{
    Q_OBJECT

private slots:
    void wayOut_data();
    void wayOut();
};

// The "before" table is always the home one. "same" says whether the two ways out compare equal,
// and "wayOutAfter" says whether any way out is left afterwards.
void TestNetworkWatch::wayOut_data()
{
    QTest::addColumn<QList<KernelRoute>>("before");
    QTest::addColumn<QList<KernelRoute>>("after");
    QTest::addColumn<QString>("homeAddressAfter");
    QTest::addColumn<bool>("same");
    QTest::addColumn<bool>("wayOutAfter");
    const QList<KernelRoute> home{kHomeDefault, kSubnet};
    // OpenVPN's own routes are added on top of the home table; the test expects no change.
    QTest::newRow("def1 adds its halves and the server route") << home << QList<KernelRoute>{kHomeDefault, kSubnet, kToServer, kHalf}
                                                            << "198.51.100.2" << true << true;
    // The home default is gone and only the server route stays on home0, yet the test still
    // expects the same way out.
    QTest::newRow("plain redirect-gateway replaces the default")
        << home << QList<KernelRoute>{kSubnet, kToServer, kTunnelDefault} << "198.51.100.2" << true << true;
    // Only a tunnel route is left, so the way out is empty.
    QTest::newRow("link gone") << home << QList<KernelRoute>{kHalf} << "198.51.100.2" << false << false;
    QTest::newRow("another gateway") << home
                                     << QList<KernelRoute>{route(QStringLiteral("default"), QStringLiteral("192.0.2.1"),
                                                                 QStringLiteral("home0"))}
                                     << "198.51.100.2" << false << true;
    QTest::newRow("another address") << home << home << "198.51.100.7" << false << true;
    QTest::newRow("another device")
        << home << QList<KernelRoute>{route(QStringLiteral("default"), QStringLiteral("198.51.100.1"), QStringLiteral("wlan0"))}
        << "198.51.100.2" << false << true;
}

void TestNetworkWatch::wayOut()
{
    QFETCH(QList<KernelRoute>, before);
    QFETCH(QList<KernelRoute>, after);
    QFETCH(QString, homeAddressAfter);
    QFETCH(bool, same);
    QFETCH(bool, wayOutAfter);
    const auto isTunnel = [](const QString &device) { return device.startsWith(QLatin1String("tun")); };
    // The before table is always read with home0 at 198.51.100.2. The after table uses the row's
    // address, which is the only difference in the "another address" row.
    const auto wayBefore = wayOutOf(before, isTunnel, [](const QString &device) {
        return addressesAt(device, QStringLiteral("198.51.100.2"));
    });
    const auto wayAfter = wayOutOf(after, isTunnel, [&](const QString &device) { return addressesAt(device, homeAddressAfter); });
    QCOMPARE(wayBefore == wayAfter, same);
    QCOMPARE(!wayAfter.isEmpty(), wayOutAfter);
}

QTEST_GUILESS_MAIN(TestNetworkWatch)
#include "tst_networkwatch.moc"
