// The firewall block in a network namespace of its own: the table written
// over netlink, read back, the union of its holders, what it lets out, and
// the ruleset as before once the last holder lets go.
#include "firewallblock.h"

#include <QProcess>
#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using netconfig::BlockOpening;
using netconfig::FirewallBlock;

namespace {

QByteArray run(const QStringList &command, bool *ok = nullptr)
{
    QProcess process;
    process.start(command.first(), command.mid(1));
    const bool done = process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
                      process.exitCode() == 0;
    if (ok)
        *ok = done;
    return process.readAllStandardOutput();
}

QByteArray ruleset()
{
    return run({"nft", "list", "ruleset"});
}

// 0 when a UDP datagram to `address` left this host's output path, else errno.
int sendUdp(const char *address, uint32_t mark = 0)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    if (mark != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    inet_pton(AF_INET, address, &to.sin_addr);
    const int result = ::sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) == 1 ? 0 : errno;
    ::close(fd);
    return result;
}

// Beyond the link, and on it.
const char kInternet[] = "203.0.113.99";
const char kLocal[] = "192.0.2.2";

} // namespace

class TestFirewallBlock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void onlyCheckedNamesAndAddressesReachTheRules_data();
    void onlyCheckedNamesAndAddressesReachTheRules();
    void blocksAllButLoopbackMarkAndTunnel();
    void unionOfHoldersAndNothingLeftAfterTheLast();
    void aTableReadBackWrongIsAFailure();

private:
    QByteArray m_ruleset;
};

void TestFirewallBlock::initTestCase()
{
    // A link that is not loopback: 192.0.2.1/24 on one end of a veth pair.
    for (const QStringList &command : {QStringList{"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"},
                                       QStringList{"ip", "addr", "add", "192.0.2.1/24", "dev", "v0"},
                                       QStringList{"ip", "link", "set", "v0", "up"},
                                       QStringList{"ip", "link", "set", "v1", "up"},
                                       QStringList{"ip", "route", "add", "default", "via", "192.0.2.2"}}) {
        bool ok = false;
        run(command, &ok);
        QVERIFY2(ok, qPrintable(command.join(' ')));
    }
    // Someone else's table stays as it is.
    bool ok = false;
    run({"nft", "add table inet theirs; add chain inet theirs c { type filter hook output priority 0; policy accept; }"},
        &ok);
    QVERIFY(ok);
    m_ruleset = ruleset();
    QCOMPARE(sendUdp(kInternet), 0);
}

void TestFirewallBlock::cleanup()
{
    FirewallBlock::instance().setRunner({});
    for (const void *holder : {static_cast<const void *>(this), static_cast<const void *>(&m_ruleset)})
        FirewallBlock::instance().release(holder);
    QCOMPARE(ruleset(), m_ruleset);
}

void TestFirewallBlock::onlyCheckedNamesAndAddressesReachTheRules_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QStringList>("resolvers");
    QTest::addColumn<QStringList>("localNetworks");
    QTest::addColumn<QStringList>("inRules");
    QTest::addColumn<QStringList>("notInRules");
    QTest::newRow("tunnel and resolvers of both families")
        << "tun0" << QStringList{"10.8.0.1", "2001:db8:8:0:0::1"} << QStringList()
        << QStringList{"oifname { \"tun0\" } accept", "ip daddr != { 10.8.0.1 } drop", "ip6 daddr != { 2001:db8:8::1 } drop"}
        << QStringList{"meta nfproto"};
    QTest::newRow("IPv4 resolver only: no DNS over IPv6")
        << "tun0" << QStringList{"10.8.0.1"} << QStringList()
        << QStringList{"ip daddr != { 10.8.0.1 } drop", "meta nfproto ipv6 meta l4proto { tcp, udp } th dport 53 drop"}
        << QStringList{"ip6 daddr"};
    QTest::newRow("no resolver pushed: DNS through the tunnel")
        << "tun0" << QStringList() << QStringList() << QStringList{"oifname { \"tun0\" } accept"} << QStringList{"dport 53"};
    QTest::newRow("a device name that is no kernel name")
        << "tun0\" accept; add rule" << QStringList{"10.8.0.1"} << QStringList() << QStringList() << QStringList{"oifname {", "add rule inet marvessa_vpn output accept"};
    QTest::newRow("resolvers that are no addresses")
        << "tun0" << QStringList{"10.8.0.1; flush ruleset", "example.test", "10.8.0.256"} << QStringList()
        << QStringList{"oifname { \"tun0\" } accept"} << QStringList{"flush", "example", "10.8.0.256", "dport 53"};
    // The links' own subnets stay reachable: the widest of nested ones, and
    // none so wide that a link could claim much of the internet.
    QTest::newRow("local networks")
        << "tun0" << QStringList{"10.8.0.1"}
        << QStringList{"198.51.100.0/24", "198.51.100.1/32", "10.0.0.0/8", "fe80::/64", "2001:db8:1::/64", "2001:db8::/32",
                       "198.51.100.0/33"}
        << QStringList{"ip daddr { 198.51.100.0/24 } accept", "ip6 daddr { fe80::/64, 2001:db8:1::/64 } accept",
                       "ip saddr { 198.51.100.0/24 } accept"}
        << QStringList{"10.0.0.0", "198.51.100.1/32", "2001:db8::/32", "/33"};
}

void TestFirewallBlock::onlyCheckedNamesAndAddressesReachTheRules()
{
    QFETCH(QString, device);
    QFETCH(QStringList, resolvers);
    QFETCH(QStringList, localNetworks);
    QFETCH(QStringList, inRules);
    QFETCH(QStringList, notInRules);
    const QString commands = QString::fromLatin1(FirewallBlock::commands({{device, resolvers, localNetworks}}));
    for (const QString &text : inRules)
        QVERIFY2(commands.contains(text), qPrintable(text + " missing in\n" + commands));
    for (const QString &text : notInRules)
        QVERIFY2(!commands.contains(text), qPrintable(text + " found in\n" + commands));
    // One transaction that never fails for a table that is not there.
    QVERIFY(commands.startsWith("add table inet marvessa_vpn\ndelete table inet marvessa_vpn\nadd table"));
    // The kernel takes it as a whole.
    QVERIFY(FirewallBlock::instance().hold(this, {device, resolvers, localNetworks}));
}

void TestFirewallBlock::blocksAllButLoopbackMarkAndTunnel()
{
    QVERIFY(FirewallBlock::instance().hold(this, {"tun0", {"10.8.0.1"}}));
    const QByteArray table = run({"nft", "list", "table", "inet", FirewallBlock::kTable});
    // Ahead of the usual filter chains, dropping by default.
    for (const char *hook : {"output", "input", "forward"})
        QVERIFY2(table.contains("hook " + QByteArray(hook) + " priority filter - 10; policy drop;"), table.constData());
    QCOMPARE(sendUdp(kInternet), EPERM);
    QCOMPARE(sendUdp(kLocal), EPERM);
    QCOMPARE(sendUdp("127.0.0.1"), 0);
    QCOMPARE(sendUdp(kInternet, FirewallBlock::kOpenVpnMark), 0);
    QCOMPARE(sendUdp(kInternet, FirewallBlock::kOpenVpnMark + 1), EPERM);
    // With the link's subnet open, the link is reachable, the rest is not.
    QVERIFY(FirewallBlock::instance().hold(this, {"tun0", {"10.8.0.1"}, {"192.0.2.0/24"}}));
    QCOMPARE(sendUdp(kLocal), 0);
    QCOMPARE(sendUdp(kInternet), EPERM);
    QVERIFY(FirewallBlock::instance().release(this));
    QCOMPARE(sendUdp(kInternet), 0);
}

void TestFirewallBlock::unionOfHoldersAndNothingLeftAfterTheLast()
{
    QVERIFY(FirewallBlock::instance().hold(this, {"tun0", {"10.8.0.1"}}));
    QVERIFY(FirewallBlock::instance().hold(&m_ruleset, {"tun1", {"10.8.1.1"}}));
    QByteArray table = run({"nft", "list", "table", "inet", FirewallBlock::kTable});
    QVERIFY2(table.contains("\"tun0\", \"tun1\"") && table.contains("10.8.0.1, 10.8.1.1"), table.constData());
    QVERIFY(FirewallBlock::instance().release(this));
    table = run({"nft", "list", "table", "inet", FirewallBlock::kTable});
    QVERIFY2(!table.contains("tun0") && table.contains("\"tun1\""), table.constData());
    QCOMPARE(sendUdp(kInternet), EPERM);
    QVERIFY(FirewallBlock::instance().release(&m_ruleset));
    QCOMPARE(ruleset(), m_ruleset);
    // Gone already: removing it again is no error.
    QVERIFY(FirewallBlock::instance().removeTable());
    QCOMPARE(ruleset(), m_ruleset);
}

void TestFirewallBlock::aTableReadBackWrongIsAFailure()
{
    // A write the kernel took, but a listing missing a rule.
    FirewallBlock::instance().setRunner([](const QByteArray &commands, QByteArray *output, QString *error) {
        const bool ok = FirewallBlock::runNftables(commands, output, error);
        if (output)
            output->replace("\"rule\"", "\"elsewhere\"");
        return ok;
    });
    QTest::ignoreMessage(QtCriticalMsg, "Firewall Error: the table read back is not the one written");
    QVERIFY(!FirewallBlock::instance().hold(this, {"tun0", {}}));
}

QTEST_GUILESS_MAIN(TestFirewallBlock)
#include "tst_firewallblock.moc"
