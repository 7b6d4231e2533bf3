// The system's DNS while a tunnel runs, and what is put back after it: the
// resolver file (a scratch copy here) and who owns it, systemd-resolved
// (a stand-in on a private bus), and the routes the tunnel added, seen in a
// made-up main table and removed through a stand-in `ip`.
#include "changejournal.h"
#include "firewallblock.h"
#include "iproutejson.h"
#include "standinresolved.h"
#include "scratchfile.h"
#include "systemdns.h"
#include "tunnelnetwork.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <net/if.h>
#include <sys/stat.h>
#include <optional>

using netconfig::SystemDns;
using netconfig::TunnelNetwork;
using netconfig::TunnelSettings;

namespace {

constexpr auto read = &readScratch;
constexpr auto write = &writeScratch;

// Runs one step of SystemDns to its end (through systemd-resolved, later).
bool await(const std::function<void(SystemDns::Done)> &step)
{
    std::optional<bool> result;
    step([&result](bool ok) { result = ok; });
    QElapsedTimer timer;
    timer.start();
    while (!result && timer.elapsed() < 15000)
        QTest::qWait(10);
    return result.value_or(false);
}

bool apply(SystemDns &dns, const TunnelSettings &settings)
{
    return await([&](SystemDns::Done done) { dns.apply(settings, done); });
}

bool restore(SystemDns &dns)
{
    return await([&](SystemDns::Done done) { dns.restore(done); });
}

TunnelSettings office()
{
    TunnelSettings settings;
    settings.device = QStringLiteral("tun0");
    settings.dnsServers = QStringList{"10.8.0.1", "203.0.113.53"};
    settings.searchDomains = QStringList{"corp.test"};
    return settings;
}

} // namespace

class TestTunnelDns : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void resolvConfComesBackByteForByte_data();
    void resolvConfComesBackByteForByte();
    void nothingPushedTouchesNothing();
    void aFileRewrittenMeanwhileIsLeftAlone();
    void resolvedGetsLinkServersAndRoutingDomain();
    void aFailureToApplyIsLogged();
    void openVpnEndPutsTheNetworkBack_data();
    void openVpnEndPutsTheNetworkBack();
    void oneTunnelOwnsTheResolverFile_data();
    void oneTunnelOwnsTheResolverFile();
    void fileIsReplacedWholeAndALinkStays();
    void routesOfTwoTunnelsMayNotOverlap_data();
    void routesOfTwoTunnelsMayNotOverlap();
    void aRouteTheKernelDoesNotShowEndsTheTunnel_data();
    void aRouteTheKernelDoesNotShowEndsTheTunnel();
    void aRedirectToldAtRouteUpBesideAnotherTunnelIsRefused();

private:
    // `routes` as the main table of `network` (rewrite routes.json to
    // change it), and a stand-in `ip` that notes the calls.
    void useKernel(TunnelNetwork &network, const QByteArray &routes);
    // Hands `network` one plugin report and waits until it is answered.
    bool report(TunnelNetwork &network, const QList<QByteArray> &entries);
    // The calls of a stand-in tool (`ip`), one line a call.
    QStringList calls(const QString &name) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_resolvConf;
    // One for the whole run: the system bus is connected once per process.
    StandInResolved m_resolved;
    QStringList m_putBack; // routes the network added again
    QStringList m_firewall; // commands for the firewall block
};

void TestTunnelDns::initTestCase()
{
    const QString problem = m_resolved.start();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_resolved.address().toUtf8());
}

void TestTunnelDns::init()
{
    // The firewall block goes nowhere: this test runs on the machine itself.
    m_firewall.clear();
    netconfig::FirewallBlock::instance().setRunner([this](const QByteArray &commands, QByteArray *listing, QString *) {
        if (!listing) {
            m_firewall << QString::fromLatin1(commands);
            return true;
        }
        // The listing of the table last written, as nft gives it in JSON.
        QJsonArray items;
        for (const QString &line : m_firewall.value(m_firewall.size() - 1).split('\n')) {
            const QStringList words = line.split(' ');
            if (line.startsWith("add chain"))
                items.append(QJsonObject{{"chain", QJsonObject{{"name", words.value(4)}, {"hook", words.value(4)},
                                                              {"policy", "drop"}}}});
            else if (line.startsWith("add rule"))
                items.append(QJsonObject{{"rule", QJsonObject{{"chain", words.value(4)}}}});
        }
        *listing = QJsonDocument(QJsonObject{{"nftables", items}}).toJson();
        return true;
    });
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_resolvConf = m_dir->filePath("resolv.conf");
    QVERIFY(m_resolved.answerAll());
}

QStringList TestTunnelDns::calls(const QString &name) const
{
    const QString text = QString::fromUtf8(read(m_dir->filePath(name + ".calls")));
    return text == "<unreadable>" ? QStringList() : text.split('\n', Qt::SkipEmptyParts);
}

void TestTunnelDns::resolvConfComesBackByteForByte_data()
{
    QTest::addColumn<QByteArray>("original");
    QTest::newRow("home router") << QByteArray(
        "# from DHCP\nnameserver 198.51.100.1\nsearch home.test\n");
    QTest::newRow("no final line break")
        << QByteArray("nameserver 198.51.100.1\noptions edns0 trust-ad");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("CR LF and odd bytes")
        << QByteArray("nameserver 198.51.100.1\r\n# caf\xc3\xa9 \x01\xff\n", 36);
}

void TestTunnelDns::resolvConfComesBackByteForByte()
{
    QFETCH(QByteArray, original);
    QVERIFY(write(m_resolvConf, original));
    const QFile::Permissions mode =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    QVERIFY(QFile::setPermissions(m_resolvConf, mode));

    SystemDns dns(SystemDns::Method::ResolvConf, m_resolvConf);
    QVERIFY2(apply(dns, office()), qPrintable(dns.errorString()));
    QVERIFY(dns.isApplied());
    const QByteArray applied = read(m_resolvConf);
    QVERIFY(applied.contains("\nnameserver 10.8.0.1\nnameserver 203.0.113.53\nsearch corp.test\n"));
    QVERIFY(!applied.contains("198.51.100.1"));

    QVERIFY(restore(dns));
    QVERIFY(!dns.isApplied());
    QCOMPARE(read(m_resolvConf), original);
    QCOMPARE(QFileInfo(m_resolvConf).permissions() &
                 ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
             mode);
    // A second restore has nothing left to do.
    QVERIFY(write(m_resolvConf, "changed later\n"));
    QVERIFY(restore(dns));
    QCOMPARE(read(m_resolvConf), QByteArray("changed later\n"));
}

void TestTunnelDns::nothingPushedTouchesNothing()
{
    QVERIFY(write(m_resolvConf, "nameserver 198.51.100.1\n"));
    const QStringList before = m_resolved.calls();
    for (SystemDns::Method method : {SystemDns::Method::ResolvConf, SystemDns::Method::Resolved}) {
        SystemDns dns(method, m_resolvConf);
        TunnelSettings settings = office();
        settings.dnsServers.clear();
        QVERIFY(apply(dns, settings));
        QVERIFY(!dns.isApplied());
        QVERIFY(restore(dns));
    }
    QCOMPARE(read(m_resolvConf), QByteArray("nameserver 198.51.100.1\n"));
    QCOMPARE(m_resolved.calls(), before);
}

void TestTunnelDns::aFileRewrittenMeanwhileIsLeftAlone()
{
    QVERIFY(write(m_resolvConf, "nameserver 198.51.100.1\n"));
    SystemDns dns(SystemDns::Method::ResolvConf, m_resolvConf);
    QVERIFY(apply(dns, office()));
    // Another network manager took over while the tunnel ran.
    QVERIFY(write(m_resolvConf, "nameserver 192.0.2.1\n"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Tunnel DNS Left Alone"));
    QVERIFY(restore(dns));
    QCOMPARE(read(m_resolvConf), QByteArray("nameserver 192.0.2.1\n"));
}

void TestTunnelDns::resolvedGetsLinkServersAndRoutingDomain()
{
    // systemd-resolved names links by index: a link that exists here.
    const QString link = QString::number(::if_nametoindex("lo"));
    TunnelSettings settings = office();
    settings.device = "lo";
    QVERIFY(write(m_resolvConf, "nameserver 127.0.0.53\n"));
    const int before = m_resolved.calls().size();
    SystemDns dns(SystemDns::Method::Resolved, m_resolvConf);
    QVERIFY2(apply(dns, settings), qPrintable(dns.errorString()));
    QCOMPARE(m_resolved.calls().mid(before),
             QStringList({"dns " + link + " 10.8.0.1 203.0.113.53", "domain " + link + " ~. corp.test"}));
    QVERIFY(restore(dns));
    QCOMPARE(m_resolved.calls().last(), "revert " + link);
    QCOMPARE(read(m_resolvConf), QByteArray("nameserver 127.0.0.53\n"));

    // A refused step leaves the link as it was.
    QVERIFY(m_resolved.refuse("domain"));
    SystemDns refused(SystemDns::Method::Resolved, m_resolvConf);
    QVERIFY(!apply(refused, settings));
    QVERIFY(!refused.isApplied());
    QCOMPARE(m_resolved.calls().last(), "revert " + link);
}

void TestTunnelDns::aFailureToApplyIsLogged()
{
    // The program cannot show it, so the log must: DNS still outside the tunnel.
    QVERIFY(m_resolved.refuse("dns"));
    TunnelNetwork network(std::make_unique<SystemDns>(SystemDns::Method::Resolved, m_resolvConf));
    useKernel(network, "[]");
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Tunnel DNS Error: SetLinkDNS lo 10.8.0.1 failed"));
    QSignalSpy ready(&network, &TunnelNetwork::ready);
    QVERIFY(report(network, {"script_type=route-up", "dev=lo", "foreign_option_1=dhcp-option DNS 10.8.0.1"}));
    // Ready all the same: the tunnel works, only its DNS is missing.
    QTRY_COMPARE(ready.count(), 1);
}

void TestTunnelDns::openVpnEndPutsTheNetworkBack_data()
{
    QTest::addColumn<QByteArray>("before");  // the main table at --up
    QTest::addColumn<QByteArray>("after");   // at --route-up
    QTest::addColumn<bool>("cameUp");        // --route-up was reported
    QTest::addColumn<QByteArray>("atEnd");   // once OpenVPN has ended
    QTest::addColumn<QStringList>("removed");
    QTest::addColumn<QStringList>("putBack"); // routes added again
    QTest::addColumn<bool>("blocks");         // the tunnel took the default route
    // After --route-up, OpenVPN restarted keeping its device (persist-tun):
    // an --up of context "restart" and no --route-up after it.
    QTest::addColumn<bool>("keptDevice");

    const QByteArray home = R"({"dst":"default","gateway":"198.51.100.1","dev":"home0","protocol":"dhcp","metric":100})";
    const QByteArray toServer = R"({"dst":"203.0.113.1","gateway":"198.51.100.1","dev":"home0"})";
    const QByteArray half = R"({"dst":"0.0.0.0/1","gateway":"10.8.0.1","dev":"tun0"})";
    const QByteArray othersDevice = R"({"dst":"128.0.0.0/1","gateway":"10.9.0.1","dev":"tun1"})";
    auto table = [](const QList<QByteArray> &routes) { return '[' + routes.toVector().toList().join(',') + ']'; };
    const QString delServer = "-4 route del 203.0.113.1 via 198.51.100.1 dev home0 metric 0 proto boot table main";
    const QString delHalf = "-4 route del 0.0.0.0/1 via 10.8.0.1 dev tun0 metric 0 proto boot table main";

    // Killed: nothing of OpenVPN's own clean-up ran.
    QTest::newRow("killed") << table({home}) << table({home, toServer, half}) << true
                            << table({home, toServer, half}) << QStringList{delServer, delHalf} << QStringList() << true << false;
    QTest::newRow("clean end") << table({home}) << table({home, toServer, half}) << true << table({home})
                               << QStringList() << QStringList() << true << false;
    // Someone made a route of that destination since: it is theirs.
    QTest::newRow("changed since")
        << table({home}) << table({home, toServer}) << true
        << table({home, R"({"dst":"203.0.113.1","gateway":"198.51.100.1","dev":"home0","protocol":"static"})"})
        << QStringList() << QStringList() << false << false;
    QTest::newRow("there before --up") << table({home, toServer}) << table({home, toServer, half}) << true
                                       << table({home, toServer, half}) << QStringList{delHalf} << QStringList() << true << false;
    // A route of the profile through the home gateway: given to OpenVPN, so ours.
    const QByteArray given = R"({"dst":"192.0.2.0/24","gateway":"198.51.100.1","dev":"home0"})";
    QTest::newRow("a route OpenVPN was given")
        << table({home}) << table({home, given}) << true << table({home, given})
        << QStringList{"-4 route del 192.0.2.0/24 via 198.51.100.1 dev home0 metric 0 proto boot table main"} << QStringList() << false << false;
    QTest::newRow("another tunnel's device") << table({home}) << table({home, othersDevice}) << true
                                             << table({home, othersDevice}) << QStringList() << QStringList() << false << false;
    QTest::newRow("killed after a restart that kept the device")
        << table({home}) << table({home, toServer, half}) << true << table({home, toServer, half})
        << QStringList{delServer, delHalf} << QStringList() << true << true;
    // A tunnel that never came up removes nothing, whatever appeared.
    QTest::newRow("never came up") << table({home}) << table({home, toServer, half}) << false
                                   << table({home, toServer, half}) << QStringList() << QStringList() << false << false;

    // A plain redirect-gateway: OpenVPN deletes the home default and, killed,
    // never puts it back.
    const QByteArray tunDefault = R"({"dst":"default","gateway":"10.8.0.1","dev":"tun0"})";
    const QString addHome = "default via 198.51.100.1 dev home0 metric 100 proto dhcp";
    QTest::newRow("default replaced, killed") << table({home}) << table({toServer, tunDefault}) << true
                                              << table({toServer}) << QStringList{delServer} << QStringList{addHome} << true << false;
    QTest::newRow("default replaced, clean end") << table({home}) << table({toServer, tunDefault}) << true
                                                 << table({home}) << QStringList() << QStringList() << true << false;
    // Someone else's default came meanwhile: the home one is not forced in.
    QTest::newRow("default replaced, another default since")
        << table({home}) << table({toServer, tunDefault}) << true
        << table({toServer, R"({"dst":"default","gateway":"198.51.100.254","dev":"home0","protocol":"dhcp","metric":100})"})
        << QStringList{delServer} << QStringList() << true << false;
    // def1 block-local: a host route to the home gateway on the home link.
    const QByteArray gatewayHost = R"({"dst":"198.51.100.1","dev":"home0","scope":"link"})";
    QTest::newRow("block-local, killed")
        << table({home}) << table({home, toServer, gatewayHost, half}) << true
        << table({home, toServer, gatewayHost, half})
        << QStringList{delServer, "-4 route del 198.51.100.1 dev home0 metric 0 proto boot table main", delHalf}
        << QStringList() << true << false;
}

void TestTunnelDns::openVpnEndPutsTheNetworkBack()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(bool, cameUp);
    QFETCH(QByteArray, atEnd);
    QFETCH(QStringList, removed);
    QFETCH(QStringList, putBack);
    QFETCH(bool, blocks);
    QFETCH(bool, keptDevice);

    const QByteArray home = "nameserver 198.51.100.1\n";
    QVERIFY(write(m_resolvConf, home));
    TunnelNetwork network(std::make_unique<SystemDns>(SystemDns::Method::ResolvConf, m_resolvConf));
    useKernel(network, before);
    QSignalSpy ready(&network, &TunnelNetwork::ready);
    QVERIFY(report(network, {"script_type=up", "dev=tun0", "trusted_ip=203.0.113.1"}));
    QVERIFY(write(m_dir->filePath("routes.json"), after));
    if (cameUp) {
        QVERIFY(report(network, {"script_type=route-up", "dev=tun0", "trusted_ip=203.0.113.1",
                                 "foreign_option_1=dhcp-option DNS 10.8.0.1", "route_network_1=192.0.2.0",
                                 "route_netmask_1=255.255.255.0", "route_gateway_1=198.51.100.1"}));
        QCOMPARE(ready.count(), 1);
        QVERIFY(read(m_resolvConf).contains("\nnameserver 10.8.0.1\n"));
        // Recorded before it was changed: a crash now would be undone.
        QCOMPARE(QDir(m_dir->filePath("journal")).entryList(QDir::Files).size(), 1);
        QCOMPARE(m_firewall.size(), blocks ? 1 : 0);
        if (blocks)
            QVERIFY(m_firewall.first().contains("add chain inet marvessa_vpn output"));
    }
    if (keptDevice) {
        QVERIFY(report(network, {"script_type=up", "script_context=restart", "dev=tun0", "trusted_ip=203.0.113.1",
                                 "foreign_option_1=dhcp-option DNS 10.8.0.2"}));
        QCOMPARE(ready.count(), 2);
        QVERIFY(read(m_resolvConf).contains("\nnameserver 10.8.0.2\n"));
    }
    QCOMPARE(calls("ip"), QStringList());

    QVERIFY(write(m_dir->filePath("routes.json"), atEnd));
    QSignalSpy restored(&network, &TunnelNetwork::restored);
    network.processEnded();
    QTRY_COMPARE(restored.count(), 1);
    QCOMPARE(read(m_resolvConf), home);
    QCOMPARE(calls("ip"), removed);
    QCOMPARE(m_putBack, putBack);
    // Everything is back: the journal keeps no record.
    QCOMPARE(QDir(m_dir->filePath("journal")).entryList(QDir::Files), QStringList());
    // The block stays until the network goes, after its owner has told the end.
    QCOMPARE(netconfig::FirewallBlock::instance().isHeldBy(&network), blocks);
    // Reports after the end change nothing.
    QVERIFY(report(network, {"script_type=route-up", "dev=tun0", "foreign_option_1=dhcp-option DNS 10.8.0.1"}));
    QCOMPARE(read(m_resolvConf), home);
    QCOMPARE(ready.count(), (cameUp ? 1 : 0) + (keptDevice ? 1 : 0));
}

void TestTunnelDns::oneTunnelOwnsTheResolverFile_data()
{
    QTest::addColumn<QString>("order"); // starts and ends of tunnels a and b
    QTest::newRow("first ends first") << "+a +b -a -b";
    QTest::newRow("last ends first") << "+a +b -b -a";
    QTest::newRow("one after the other") << "+a -a +b -b";
    QTest::newRow("ends before its start is applied") << "+a +b -b +c -a -c";
}

void TestTunnelDns::oneTunnelOwnsTheResolverFile()
{
    QFETCH(QString, order);
    const QByteArray original = "nameserver 198.51.100.1\n";
    QVERIFY(write(m_resolvConf, original));
    std::map<QString, std::unique_ptr<SystemDns>> tunnels;
    QStringList running; // in start order: the first one's DNS is in the file
    for (const QString &step : order.split(' ')) {
        const QString name = step.mid(1);
        if (step.startsWith('+')) {
            tunnels[name] = std::make_unique<SystemDns>(SystemDns::Method::ResolvConf, m_resolvConf);
            TunnelSettings settings = office();
            settings.device = "tun-" + name;
            settings.dnsServers = QStringList{"10.8.0." + QString::number(name.at(0).unicode())};
            QVERIFY(apply(*tunnels[name], settings));
            running << name;
        } else {
            QVERIFY(restore(*tunnels[name]));
            running.removeOne(name);
        }
        const QByteArray now = read(m_resolvConf);
        if (running.isEmpty()) {
            QCOMPARE(now, original);
        } else {
            QVERIFY2(now.contains("nameserver 10.8.0." + QByteArray::number(running.first().at(0).unicode()) + '\n'),
                     qPrintable(step + ": " + now));
            QCOMPARE(now.count("nameserver"), 1);
        }
    }
}

void TestTunnelDns::fileIsReplacedWholeAndALinkStays()
{
    // A reader never sees half a file: the new one is renamed over the old.
    const QString target = m_dir->filePath("real-resolv.conf");
    QVERIFY(write(target, "nameserver 198.51.100.1\n"));
    QVERIFY(QFile::link(target, m_resolvConf));
    auto inode = [target] {
        struct stat st {};
        return ::stat(QFile::encodeName(target).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const ino_t before = inode();
    SystemDns dns(SystemDns::Method::ResolvConf, m_resolvConf);
    QVERIFY2(apply(dns, office()), qPrintable(dns.errorString()));
    QVERIFY(QFileInfo(m_resolvConf).isSymLink());
    QVERIFY(read(target).contains("nameserver 10.8.0.1\n"));
    QVERIFY(inode() != before);
    QVERIFY(restore(dns));
    QVERIFY(QFileInfo(m_resolvConf).isSymLink());
    QCOMPARE(read(target), QByteArray("nameserver 198.51.100.1\n"));
    // Nothing of the temporary files is left.
    QCOMPARE(QDir(m_dir->path()).entryList({"real-resolv.conf*"}, QDir::Files), QStringList{"real-resolv.conf"});
}

void TestTunnelDns::routesOfTwoTunnelsMayNotOverlap_data()
{
    // What each tunnel asks for at --up, as OpenVPN sets it.
    QTest::addColumn<QList<QByteArray>>("first");
    QTest::addColumn<QList<QByteArray>>("second");
    QTest::addColumn<bool>("secondMayRun");
    const QList<QByteArray> def1{"route_redirect_gateway_ipv4=1"};
    auto split = [](const QByteArray &network, const QByteArray &mask) {
        return QList<QByteArray>{"route_vpn_gateway=10.8.0.1", "route_network_1=" + network, "route_netmask_1=" + mask,
                                 "route_gateway_1=10.8.0.1"};
    };
    QTest::newRow("both redirect") << def1 << def1 << false;
    QTest::newRow("a split tunnel beside a redirect") << def1 << split("10.9.0.0", "255.255.0.0") << false;
    QTest::newRow("a redirect beside a split tunnel") << split("10.9.0.0", "255.255.0.0") << def1 << false;
    QTest::newRow("apart split tunnels") << split("10.9.0.0", "255.255.0.0") << split("10.10.0.0", "255.255.0.0") << true;
    QTest::newRow("nested split tunnels") << split("10.0.0.0", "255.0.0.0") << split("10.10.0.0", "255.255.0.0") << false;
    // OpenVPN 2.6 tells of a redirect only with its routes in place: beside
    // one, nothing starts.
    QTest::newRow("routing nothing beside a redirect") << def1 << QList<QByteArray>() << false;
    QTest::newRow("IPv6 redirect beside an IPv4 one")
        << def1 << QList<QByteArray>{"route_redirect_gateway_ipv6=1"} << false;
    QTest::newRow("routing nothing beside a split tunnel") << split("10.9.0.0", "255.255.0.0") << QList<QByteArray>() << true;
    QTest::newRow("an IPv6 route inside another's")
        << QList<QByteArray>{"route_ipv6_network_1=2000::/3", "route_ipv6_gateway_1=2001:db8:8::1"}
        << QList<QByteArray>{"route_ipv6_network_1=2001:db8:5::/48", "route_ipv6_gateway_1=2001:db8:9::1"} << false;
}

void TestTunnelDns::routesOfTwoTunnelsMayNotOverlap()
{
    QFETCH(QList<QByteArray>, first);
    QFETCH(QList<QByteArray>, second);
    QFETCH(bool, secondMayRun);
    const QByteArray home = R"([{"dst":"default","gateway":"198.51.100.1","dev":"home0"}])";
    std::vector<std::unique_ptr<TunnelNetwork>> networks;
    auto up = [&](const QList<QByteArray> &asked, const QByteArray &device, QSignalSpy **refused) {
        networks.push_back(std::make_unique<TunnelNetwork>(
            std::make_unique<SystemDns>(SystemDns::Method::ResolvConf, m_resolvConf)));
        useKernel(*networks.back(), home);
        *refused = new QSignalSpy(networks.back().get(), &TunnelNetwork::refused);
        QByteArray environment = "script_type=up" + QByteArray(1, '\0') + "dev=" + device + '\0';
        for (const QByteArray &entry : asked)
            environment += entry + '\0';
        bool answered = false;
        networks.back()->handleEvent(environment, [&answered] { answered = true; });
        return answered;
    };
    QSignalSpy *firstRefused = nullptr;
    QSignalSpy *secondRefused = nullptr;
    QVERIFY(up(first, "tun0", &firstRefused));
    std::unique_ptr<QSignalSpy> keepFirst(firstRefused);
    // Refused at once, and left unanswered: OpenVPN stops before its routes.
    QCOMPARE(up(second, "tun1", &secondRefused), secondMayRun);
    std::unique_ptr<QSignalSpy> keepSecond(secondRefused);
    QCOMPARE(secondRefused->count(), secondMayRun ? 0 : 1);
    if (!secondMayRun)
        QCOMPARE(secondRefused->first().first().toString(), QString("another tunnel routes these addresses"));
    QCOMPARE(firstRefused->count(), 0);
    if (secondMayRun)
        networks.pop_back(); // gives its addresses up

    // Once the first has ended, the same request is served.
    QSignalSpy restored(networks.front().get(), &TunnelNetwork::restored);
    networks.front()->processEnded();
    QTRY_COMPARE(restored.count(), 1);
    QSignalSpy *thirdRefused = nullptr;
    QVERIFY(up(second, "tun2", &thirdRefused));
    delete thirdRefused;
    // A network destroyed without an end gives its addresses up too.
    networks.pop_back();
    QSignalSpy *fourthRefused = nullptr;
    QVERIFY(up(second, "tun3", &fourthRefused));
    delete fourthRefused;
}

void TestTunnelDns::aRouteTheKernelDoesNotShowEndsTheTunnel_data()
{
    QTest::addColumn<QByteArray>("routes4");
    QTest::addColumn<QByteArray>("routes6");
    QTest::addColumn<QList<QByteArray>>("asked");
    QTest::addColumn<QString>("missing"); // "" when the tunnel is complete
    const QByteArray home = R"({"dst":"default","gateway":"198.51.100.1","dev":"home0"})";
    const QByteArray halves = R"({"dst":"0.0.0.0/1","gateway":"10.8.0.1","dev":"tun0"},)"
                              R"({"dst":"128.0.0.0/1","gateway":"10.8.0.1","dev":"tun0"})";
    const QList<QByteArray> def1{"route_redirect_gateway_ipv4=1", "route_vpn_gateway=10.8.0.1"};
    const QList<QByteArray> pushed{"route_vpn_gateway=10.8.0.1", "route_network_1=10.9.0.0",
                                   "route_netmask_1=255.255.0.0", "route_gateway_1=10.8.0.1"};
    const QList<QByteArray> pushed6{"route_ipv6_network_1=2000::/4", "route_ipv6_gateway_1=2001:db8:8::1"};
    auto table = [](const QByteArray &routes) { return '[' + routes + ']'; };
    QTest::newRow("def1 in place") << table(home + ',' + halves) << QByteArray("[]") << def1 << "";
    QTest::newRow("a default in place of the home one")
        << table(R"({"dst":"default","gateway":"10.8.0.1","dev":"tun0"})") << QByteArray("[]") << def1 << "";
    // Same server twice: the kernel found the gateway on the other tunnel's device.
    QTest::newRow("def1 halves on another tunnel's device")
        << table(home + R"(,{"dst":"0.0.0.0/1","gateway":"10.8.0.1","dev":"tun1"},)"
                        R"({"dst":"128.0.0.0/1","gateway":"10.8.0.1","dev":"tun1"})")
        << QByteArray("[]") << def1 << "0.0.0.0/0";
    QTest::newRow("one half missing")
        << table(home + R"(,{"dst":"0.0.0.0/1","gateway":"10.8.0.1","dev":"tun0"})") << QByteArray("[]") << def1
        << "0.0.0.0/0";
    QTest::newRow("a pushed route in place") << table(home + R"(,{"dst":"10.9.0.0/16","gateway":"10.8.0.1","dev":"tun0"})")
                                             << QByteArray("[]") << pushed << "";
    QTest::newRow("a pushed route missing") << table(home) << QByteArray("[]") << pushed << "10.9.0.0/16";
    QTest::newRow("an IPv6 route in place") << table(home) << table(R"({"dst":"2000::/4","dev":"tun0","metric":1024})")
                                            << pushed6 << "";
    QTest::newRow("an IPv6 route missing") << table(home) << table(R"({"dst":"2000::/4","dev":"tun1","metric":1024})")
                                           << pushed6 << "2000::/4";
    // Routes to the home gateway are not the tunnel's to check.
    QTest::newRow("a route outside the tunnel")
        << table(home) << QByteArray("[]")
        << QList<QByteArray>{"route_vpn_gateway=10.8.0.1", "route_network_1=192.0.2.0", "route_netmask_1=255.255.255.0",
                             "route_gateway_1=198.51.100.1"}
        << "";
}

void TestTunnelDns::aRouteTheKernelDoesNotShowEndsTheTunnel()
{
    QFETCH(QByteArray, routes4);
    QFETCH(QByteArray, routes6);
    QFETCH(QList<QByteArray>, asked);
    QFETCH(QString, missing);
    QVERIFY(write(m_resolvConf, "nameserver 198.51.100.1\n"));
    TunnelNetwork network(std::make_unique<SystemDns>(SystemDns::Method::ResolvConf, m_resolvConf));
    useKernel(network, "[]");
    const auto table = routesFromIpJson(4, routes4).value() + routesFromIpJson(6, routes6).value();
    network.setRouteReader([table] { return table; });
    QSignalSpy ready(&network, &TunnelNetwork::ready);
    QSignalSpy refused(&network, &TunnelNetwork::refused);
    QVERIFY(report(network, QList<QByteArray>{"script_type=up", "dev=tun0"} + asked));
    if (!missing.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable("Tunnel Route Missing: " + missing));
    // Answered either way: OpenVPN is ended as by a stop, and takes its routes.
    QVERIFY(report(network, QList<QByteArray>{"script_type=route-up", "dev=tun0",
                                              "foreign_option_1=dhcp-option DNS 10.8.0.1"} + asked));
    QCOMPARE(ready.count(), missing.isEmpty() ? 1 : 0);
    QCOMPARE(refused.count(), missing.isEmpty() ? 0 : 1);
    // Nor does a refused tunnel's DNS reach the resolver file.
    QCOMPARE(read(m_resolvConf).contains("10.8.0.1"), missing.isEmpty());
}

void TestTunnelDns::aRedirectToldAtRouteUpBesideAnotherTunnelIsRefused()
{
    const QByteArray home = R"({"dst":"default","gateway":"198.51.100.1","dev":"home0"})";
    const QByteArray split = R"({"dst":"10.9.0.0/16","gateway":"10.8.0.1","dev":"tun0"})";
    const QByteArray halves = R"({"dst":"0.0.0.0/1","gateway":"10.8.1.1","dev":"tun1"},)"
                              R"({"dst":"128.0.0.0/1","gateway":"10.8.1.1","dev":"tun1"})";
    const QList<QByteArray> splitAsked{"dev=tun0", "route_vpn_gateway=10.8.0.1", "route_network_1=10.9.0.0",
                                       "route_netmask_1=255.255.0.0", "route_gateway_1=10.8.0.1"};
    TunnelNetwork first(std::make_unique<SystemDns>(SystemDns::Method::ResolvConf, m_resolvConf));
    useKernel(first, '[' + home + ',' + split + ']');
    QVERIFY(report(first, QList<QByteArray>{"script_type=up"} + splitAsked));
    QVERIFY(report(first, QList<QByteArray>{"script_type=route-up"} + splitAsked));

    // OpenVPN 2.6: nothing at --up tells the second one redirects.
    TunnelNetwork second(std::make_unique<SystemDns>(SystemDns::Method::ResolvConf, m_resolvConf));
    useKernel(second, '[' + home + ',' + split + ']');
    QSignalSpy ready(&second, &TunnelNetwork::ready);
    QSignalSpy refused(&second, &TunnelNetwork::refused);
    QVERIFY(report(second, {"script_type=up", "dev=tun1", "route_vpn_gateway=10.8.1.1"}));
    QVERIFY(write(m_dir->filePath("routes.json"), '[' + home + ',' + split + ',' + halves + ']'));
    bool answered = false;
    second.handleEvent(QByteArray("script_type=route-up") + '\0' + "dev=tun1" + '\0' + "redirect_gateway=1" + '\0' +
                           "route_vpn_gateway=10.8.1.1" + '\0',
                       [&answered] { answered = true; });
    QCOMPARE(refused.count(), 1);
    QCOMPARE(ready.count(), 0);
    // Answered: OpenVPN goes on and is ended as by a stop, taking its routes.
    QVERIFY(answered);
}

void TestTunnelDns::useKernel(TunnelNetwork &network, const QByteArray &routes)
{
    // The main table comes from routes.json (IPv6: none), `ip` notes its
    // calls, and the IPv6 block (tested on its own) goes nowhere.
    const QString path = m_dir->filePath("ip");
    const QString table = m_dir->filePath("routes.json");
    const QByteArray script = "#!/bin/sh\necho \"$*\" >> '" + QFile::encodeName(m_dir->path()) + "/ip.calls'\n";
    QVERIFY(write(table, routes) && write(path, script) &&
            QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner));
    network.setIpProgram(path);
    network.setRouteReader([this, table] { return routesFromIpJson(4, read(table)); });
    network.setBlockRouteChange([](bool, const QString &, int) { return true; });
    m_putBack.clear();
    network.setRouteChange([this](bool add, const netconfig::KernelRoute &route) {
        m_putBack << QStringLiteral("%1%2 via %3 dev %4 metric %5 proto %6")
                         .arg(add ? "" : "del ", route.destination, route.gateway, route.device)
                         .arg(route.metric)
                         .arg(route.protocol);
        return true;
    });
    network.setJournal(std::make_shared<netconfig::ChangeJournal>(m_dir->filePath("journal")));
}

bool TestTunnelDns::report(TunnelNetwork &network, const QList<QByteArray> &entries)
{
    QByteArray environment;
    for (const QByteArray &entry : entries)
        environment += entry + '\0';
    bool answered = false;
    network.handleEvent(environment, [&answered] { answered = true; });
    QElapsedTimer timer;
    timer.start();
    while (!answered && timer.elapsed() < 15000)
        QTest::qWait(5);
    return answered;
}

QTEST_GUILESS_MAIN(TestTunnelDns)
#include "tst_tunneldns.moc"
