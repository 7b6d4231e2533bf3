// The main table read from the kernel, against what `ip` shows of the same
// table, in a network namespace of the test's own.
#include "iproutejson.h"
#include "kernelroutes.h"
#include "runtool.h"

#include <QProcess>
#include <QtTest>

#include <algorithm>

using netconfig::KernelRoute;
using netconfig::KernelRoutes;

namespace {

// Returns standard output even when ip times out or exits non-zero, only warning with its error
// output, so a failed listing shows up as a mismatch where it is compared.
QByteArray ip(const QStringList &arguments)
{
    QProcess process;
    process.start(netconfig::ipProgram(), arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0)
        qWarning().noquote() << "ip" << arguments.join(' ') << "failed:" << process.readAllStandardError();
    return process.readAllStandardOutput();
}

// Splits on single spaces, so no argument may contain a space. Success needs a normal exit with
// code 0 within ten seconds.
bool ipSucceeds(const QString &command)
{
    QProcess process;
    process.start(netconfig::ipProgram(), command.split(' '));
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Gives one line per route, sorted so that the order of listing does not matter. An empty gateway
// leaves two spaces after "via".
QStringList described(const KernelRoutes &routes)
{
    QStringList out;
    for (const KernelRoute &route : routes)
        out << QStringLiteral("%1 %2 via %3 dev %4 metric %5 proto %6")
                   .arg(route.family)
                   .arg(route.destination, route.gateway, route.device)
                   .arg(route.metric)
                   .arg(route.protocol);
    std::sort(out.begin(), out.end());
    return out;
}

// This is the reference that the netlink read must match, taken from ip's JSON for the main table
// of both families.
QStringList shownByIp()
{
    return described(routesFromIpJson(4, ip({"-j", "-4", "route", "show", "table", "main"})).value_or(KernelRoutes()) +
                     routesFromIpJson(6, ip({"-j", "-6", "route", "show", "table", "main"})).value_or(KernelRoutes()));
}

} // namespace

class TestKernelRoutes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QStringList setup{
            "link add home0 type veth peer name home1",
            "link set home0 up",
            "link set home1 up",
            "address add 198.51.100.2/24 dev home0",
            "-6 address add 2001:db8:1::2/64 dev home0 nodad",
            "route add default via 198.51.100.1 dev home0 proto dhcp metric 100",
            "route add 203.0.113.1 via 198.51.100.1 dev home0",
            "route add 203.0.113.1 via 198.51.100.1 dev home0 metric 7",
            "route add 0.0.0.0/1 via 198.51.100.1 dev home0 metric 5 proto static",
            // Not anybody's tunnel route: left out.
            "route add unreachable 192.0.2.0/24",
            "route add 192.0.2.128/25 nexthop via 198.51.100.1 dev home0 nexthop via 198.51.100.3 dev home0",
            "route add 192.0.2.64/26 via 198.51.100.1 dev home0 table 100",
            "-6 route add 2001:db8:5::/48 via 2001:db8:1::1 dev home0 metric 10",
            "-6 route add default via 2001:db8:1::1 dev home0",
            "-6 route add unreachable ::/1 metric 3000",
        };
        for (const QString &command : setup)
            QVERIFY2(ipSucceeds(command), qPrintable("ip " + command));
    }

    void readsWhatIpShows()
    {
        const std::optional<KernelRoutes> routes = netconfig::readKernelRoutes();
        QVERIFY(routes);
        const QStringList read = described(*routes);
        QCOMPARE(read, shownByIp());
        // A route added without proto reads as boot, an IPv4 one without a metric as 0, and an
        // IPv6 default as 1024. The /24 is the kernel's own route for home0's address.
        for (const QString &expected : {"4 default via 198.51.100.1 dev home0 metric 100 proto dhcp",
                                        "4 203.0.113.1 via 198.51.100.1 dev home0 metric 0 proto boot",
                                        "4 0.0.0.0/1 via 198.51.100.1 dev home0 metric 5 proto static",
                                        "4 198.51.100.0/24 via  dev home0 metric 0 proto kernel",
                                        "6 2001:db8:5::/48 via 2001:db8:1::1 dev home0 metric 10 proto boot",
                                        "6 default via 2001:db8:1::1 dev home0 metric 1024 proto boot"})
            QVERIFY2(read.contains(expected), qPrintable(expected + " not in\n" + read.join('\n')));
        // The spaces on each side keep a destination from matching inside a longer field.
        for (const QString &absent : {"192.0.2.0/24", "192.0.2.128/25", "192.0.2.64/26", "::/1"})
            QVERIFY2(!read.join('\n').contains(' ' + QString(absent) + ' '), qPrintable(absent));
    }

    // A route read here is deleted by its own arguments, and its sibling of
    // the same destination stays.
    void deletesExactlyTheRouteRead()
    {
        const KernelRoutes routes = netconfig::readKernelRoutes().value_or(KernelRoutes());
        for (const QString &destination : {"203.0.113.1", "2001:db8:5::/48"}) {
            auto route = std::find_if(routes.begin(), routes.end(), [&](const KernelRoute &r) {
                return r.destination == destination && r.metric != 0;
            });
            QVERIFY(route != routes.end());
            QVERIFY(ipSucceeds(route->deleteArguments().join(' ')));
            const KernelRoutes after = netconfig::readKernelRoutes().value_or(KernelRoutes());
            QVERIFY(!after.contains(*route));
        }
        const QStringList after = described(netconfig::readKernelRoutes().value_or(KernelRoutes()));
        // The metric 0 sibling must survive the delete of the metric 7 route.
        QVERIFY(after.contains("4 203.0.113.1 via 198.51.100.1 dev home0 metric 0 proto boot"));
        QVERIFY(!after.join('\n').contains("2001:db8:5::/48"));
        QCOMPARE(after, shownByIp());
    }

    // IPv6's block beside a tunnel: exactly the route of its own metric comes and goes.
    void unreachableRouteOfItsOwnMetric()
    {
        // Lists only the unreachable routes of the IPv6 main table.
        auto shown = [] { return QString::fromLatin1(ip({"-6", "route", "show", "table", "main", "type", "unreachable"})); };
        QVERIFY(netconfig::changeUnreachableRoute(true, "::/1", 3001));
        // The trailing space keeps a longer metric from matching.
        QVERIFY2(shown().contains(QRegularExpression("^unreachable ::/1 dev lo metric 3001 ", QRegularExpression::MultilineOption)),
                 qPrintable(shown()));
        // Adding the same destination and metric twice must fail, as must deleting one that is
        // gone or adding a destination that is not an address.
        QVERIFY(!netconfig::changeUnreachableRoute(true, "::/1", 3001));
        QVERIFY(netconfig::changeUnreachableRoute(false, "::/1", 3001));
        QVERIFY(!shown().contains("metric 3001"));
        // The metric 3000 route stays, since the delete matches on metric.
        QVERIFY(shown().contains("unreachable ::/1 dev lo metric 3000"));
        QVERIFY(!netconfig::changeUnreachableRoute(false, "::/1", 3001));
        QVERIFY(!netconfig::changeUnreachableRoute(true, "not an address/1", 3001));
    }
};

QTEST_GUILESS_MAIN(TestKernelRoutes)
#include "tst_kernelroutes.moc"
