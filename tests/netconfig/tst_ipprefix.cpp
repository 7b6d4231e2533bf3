// Address ranges of routes: when they overlap, and when a set of them leaves
// no address of a family out.
#include "ipprefix.h"

#include <QtTest>

using netconfig::IpPrefix;
using netconfig::IpPrefixes;

namespace {

// Parses each text in the given family and takes value() without a check, so the rows that use
// this give only texts that parse.
IpPrefixes prefixes(int family, const QStringList &texts)
{
    IpPrefixes list;
    for (const QString &text : texts)
        list << IpPrefix::parse(family, text).value();
    return list;
}

} // namespace

class TestIpPrefix : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<int>("family");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("sameAs");
        QTest::newRow("default") << 4 << "default" << true << "0.0.0.0/0";
        QTest::newRow("host") << 4 << "203.0.113.1" << true << "203.0.113.1/32";
        QTest::newRow("host bits cleared") << 4 << "10.8.1.7/24" << true << "10.8.1.0/24";
        QTest::newRow("IPv6 default") << 6 << "default" << true << "::/0";
        QTest::newRow("IPv6 spelled long") << 6 << "2000:0:0::/4" << true << "2000::/4";
        QTest::newRow("length too long") << 4 << "10.0.0.0/33" << false << "";
        QTest::newRow("IPv6 length too long") << 6 << "::/129" << false << "";
        QTest::newRow("negative length") << 4 << "10.0.0.0/-1" << false << "";
        QTest::newRow("other family") << 4 << "::/0" << false << "";
        QTest::newRow("not an address") << 6 << "tun0" << false << "";
    }

    void parse()
    {
        QFETCH(int, family);
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, sameAs);
        const auto prefix = IpPrefix::parse(family, text);
        QCOMPARE(bool(prefix), valid);
        // Only a parsed prefix is compared, since sameAs is empty on the invalid rows.
        if (valid)
            QVERIFY(*prefix == IpPrefix::parse(family, sameAs).value());
    }

    void overlap_data()
    {
        QTest::addColumn<int>("family");
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("overlaps");
        QTest::newRow("default and anything") << 4 << "default" << "192.0.2.0/24" << true;
        QTest::newRow("def1 half and a /2 inside") << 4 << "0.0.0.0/1" << "64.0.0.0/2" << true;
        QTest::newRow("the two halves") << 4 << "0.0.0.0/1" << "128.0.0.0/1" << false;
        QTest::newRow("neighbours") << 4 << "10.8.1.0/24" << "10.8.2.0/24" << false;
        QTest::newRow("same") << 4 << "10.8.1.0/24" << "10.8.1.0/24" << true;
        QTest::newRow("IPv6 inside") << 6 << "2000::/3" << "2001:db8::/32" << true;
        QTest::newRow("IPv6 apart") << 6 << "2000::/4" << "3000::/4" << false;
    }

    void overlap()
    {
        QFETCH(int, family);
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, overlaps);
        const IpPrefix first = IpPrefix::parse(family, a).value();
        const IpPrefix second = IpPrefix::parse(family, b).value();
        // Checked both ways, so the answer must not depend on which prefix asks.
        QCOMPARE(first.overlaps(second), overlaps);
        QCOMPARE(second.overlaps(first), overlaps);
    }

    void coverage_data()
    {
        QTest::addColumn<int>("family");
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<bool>("all");
        QTest::newRow("a default") << 6 << QStringList{"::/0"} << true;
        QTest::newRow("halves") << 6 << QStringList{"8000::/1", "::/1"} << true;
        QTest::newRow("one /4") << 6 << QStringList{"::/4"} << false;
        // ::/3, 2000::/4 and 3000::/4 together stop at 3fff::, and fc00::/7 adds only its own
        // range, so 4000::/2 and most of the upper half stay out.
        QTest::newRow("OpenVPN's redirect-gateway ipv6")
            << 6 << QStringList{"::/3", "2000::/4", "3000::/4", "fc00::/7"} << false;
        QTest::newRow("quarters and eighths")
            << 6 << QStringList{"::/2", "4000::/2", "8000::/3", "a000::/3", "c000::/2"} << true;
        // Without a000::/3, the range from a000:: to bfff:: is open.
        QTest::newRow("one eighth missing") << 6 << QStringList{"::/2", "4000::/2", "8000::/3", "c000::/2"} << false;
        QTest::newRow("nothing") << 6 << QStringList() << false;
        // The two halves already cover IPv4, and the host route inside one of them changes
        // nothing.
        QTest::newRow("def1") << 4 << QStringList{"0.0.0.0/1", "128.0.0.0/1", "203.0.113.1/32"} << true;
        QTest::newRow("half of def1") << 4 << QStringList{"0.0.0.0/1"} << false;
        // All but one address: only the longest prefix tells.
        QStringList allButOne{"10.8.1.0/24"};
        for (int bits = 1; bits <= 32; ++bits) {
            const quint32 flipped = 1u << (32 - bits);
            const quint32 address = flipped; // 0.0.0.0 with bit `bits` set: its sibling at this length
            allButOne << QStringLiteral("%1.%2.%3.%4/%5")
                             .arg(address >> 24).arg((address >> 16) & 0xff).arg((address >> 8) & 0xff)
                             .arg(address & 0xff).arg(bits);
        }
        QTest::newRow("all IPv4 but 0.0.0.0") << 4 << allButOne << false;
        QTest::newRow("all IPv4") << 4 << (allButOne << "0.0.0.0/32") << true;
    }

    void coverage()
    {
        QFETCH(int, family);
        QFETCH(QStringList, parts);
        QFETCH(bool, all);
        // The parts are checked against whole() of the row's family, and the empty row must give
        // false.
        QCOMPARE(netconfig::covers(prefixes(family, parts), IpPrefix::whole(family)), all);
    }
};

QTEST_GUILESS_MAIN(TestIpPrefix)
#include "tst_ipprefix.moc"
