// The system's DNS while a tunnel runs, and what is put back after it: the
// resolver file (a scratch copy here), systemd-resolved through a stand-in
// resolvectl, and the routes OpenVPN leaves when it is killed.
#include "systemdns.h"
#include "tunnelnetwork.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

using netconfig::SystemDns;
using netconfig::TunnelNetwork;
using netconfig::TunnelSettings;

namespace {

QByteArray read(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool write(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Runs one step of SystemDns to its end (through resolvectl, later).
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
    void init();
    void resolvConfComesBackByteForByte_data();
    void resolvConfComesBackByteForByte();
    void nothingPushedTouchesNothing();
    void aFileRewrittenMeanwhileIsLeftAlone();
    void resolvedGetsLinkServersAndRoutingDomain();
    void aFailureToApplyIsLogged();
    void openVpnEndPutsTheNetworkBack_data();
    void openVpnEndPutsTheNetworkBack();

private:
    // A stand-in for a system tool: notes its arguments, one line a call, and
    // exits with 1 when they start with `failOn`.
    QString tool(const QString &name, const QString &failOn = QString());
    QStringList calls(const QString &name) const;

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_resolvConf;
};

void TestTunnelDns::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_resolvConf = m_dir->filePath("resolv.conf");
}

QString TestTunnelDns::tool(const QString &name, const QString &failOn)
{
    const QString path = m_dir->filePath(name);
    const QByteArray script =
        "#!/bin/sh\necho \"$*\" >> '" + QFile::encodeName(path) + ".calls'\n" +
        (failOn.isEmpty() ? QByteArray()
                          : "case \"$*\" in " + failOn.toUtf8() + "*) exit 1;; esac\n") +
        "exit 0\n";
    if (!write(path, script) || !QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner))
        return QString();
    return path;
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
    const QString resolvectl = tool("resolvectl");
    for (SystemDns::Method method : {SystemDns::Method::ResolvConf, SystemDns::Method::Resolved}) {
        SystemDns dns(method, m_resolvConf);
        dns.setResolvectl(resolvectl);
        TunnelSettings settings = office();
        settings.dnsServers.clear();
        QVERIFY(apply(dns, settings));
        QVERIFY(!dns.isApplied());
        QVERIFY(restore(dns));
    }
    QCOMPARE(read(m_resolvConf), QByteArray("nameserver 198.51.100.1\n"));
    QCOMPARE(calls("resolvectl"), QStringList());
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
    QVERIFY(write(m_resolvConf, "nameserver 127.0.0.53\n"));
    SystemDns dns(SystemDns::Method::Resolved, m_resolvConf);
    dns.setResolvectl(tool("resolvectl"));
    QVERIFY2(apply(dns, office()), qPrintable(dns.errorString()));
    QCOMPARE(calls("resolvectl"),
             QStringList({"dns tun0 10.8.0.1 203.0.113.53", "domain tun0 ~. corp.test"}));
    QVERIFY(restore(dns));
    QCOMPARE(calls("resolvectl").last(), QString("revert tun0"));
    QCOMPARE(read(m_resolvConf), QByteArray("nameserver 127.0.0.53\n"));

    // A refused step leaves the link as it was.
    SystemDns refused(SystemDns::Method::Resolved, m_resolvConf);
    refused.setResolvectl(tool("resolvectl-refusing", "domain"));
    QVERIFY(!apply(refused, office()));
    QVERIFY(!refused.isApplied());
    QCOMPARE(calls("resolvectl-refusing").last(), QString("revert tun0"));
}

void TestTunnelDns::aFailureToApplyIsLogged()
{
    // The program cannot show it, so the log must: DNS still outside the tunnel.
    auto dns = std::make_unique<SystemDns>(SystemDns::Method::Resolved, m_resolvConf);
    dns->setResolvectl(tool("resolvectl-refusing", "dns"));
    TunnelNetwork network(std::move(dns));
    QVERIFY(!network.addOutputLine("PUSH: Received control message: 'PUSH_REPLY,dhcp-option DNS 10.8.0.1'"));
    QVERIFY(!network.addOutputLine("TUN/TAP device tun0 opened"));
    QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Tunnel DNS Error: resolvectl dns tun0 10.8.0.1 failed"));
    QSignalSpy ready(&network, &TunnelNetwork::ready);
    QVERIFY(network.addOutputLine("Initialization Sequence Completed"));
    // Ready all the same: the tunnel works, only its DNS is missing.
    QTRY_COMPARE(ready.count(), 1);
}

void TestTunnelDns::openVpnEndPutsTheNetworkBack_data()
{
    QTest::addColumn<QList<QByteArray>>("ending");
    QTest::addColumn<QStringList>("removed");

    // Killed: nothing of OpenVPN's own clean-up ran.
    QTest::newRow("killed") << QList<QByteArray>()
                            << QStringList{"route del 203.0.113.1/32 via 198.51.100.1",
                                           "route del 0.0.0.0/1 via 10.8.0.1"};
    QTest::newRow("clean end")
        << QList<
               QByteArray>{"net_route_v4_del: 203.0.113.1/32 via 198.51.100.1 dev [NULL] table 0 "
                           "metric -1",
                           "net_route_v4_del: 0.0.0.0/1 via 10.8.0.1 dev [NULL] table 0 metric -1"}
        << QStringList();
}

void TestTunnelDns::openVpnEndPutsTheNetworkBack()
{
    QFETCH(QList<QByteArray>, ending);
    QFETCH(QStringList, removed);

    const QByteArray home = "nameserver 198.51.100.1\n";
    QVERIFY(write(m_resolvConf, home));
    TunnelNetwork network(std::make_unique<SystemDns>(SystemDns::Method::ResolvConf, m_resolvConf));
    network.setIpProgram(tool("ip"));
    const QList<QByteArray> up{
        "PUSH: Received control message: 'PUSH_REPLY,redirect-gateway def1,dhcp-option DNS "
        "10.8.0.1,ping 2'",
        "TUN/TAP device tun0 opened",
        "net_route_v4_add: 203.0.113.1/32 via 198.51.100.1 dev [NULL] table 0 metric -1",
        "net_route_v4_add: 0.0.0.0/1 via 10.8.0.1 dev [NULL] table 0 metric -1",
    };
    for (const QByteArray &line : up)
        QVERIFY(!network.addOutputLine(line));
    QCOMPARE(read(m_resolvConf), home);
    QVERIFY(network.addOutputLine("Initialization Sequence Completed"));
    QVERIFY(read(m_resolvConf).contains("\nnameserver 10.8.0.1\n"));

    for (const QByteArray &line : ending)
        network.addOutputLine(line);
    QSignalSpy restored(&network, &TunnelNetwork::restored);
    network.processEnded();
    QTRY_COMPARE(restored.count(), 1);
    QCOMPARE(read(m_resolvConf), home);
    // The IPv6 guard reads the routes once the tunnel is up.
    QCOMPARE(calls("ip"), QStringList({"-4 -j route show table main", "-6 -j route show table main"}) + removed);
    // Lines after the end change nothing.
    QVERIFY(!network.addOutputLine("Initialization Sequence Completed"));
    QCOMPARE(read(m_resolvConf), home);
}

QTEST_GUILESS_MAIN(TestTunnelDns)
#include "tst_tunneldns.moc"
