/*
 * Checks buildGatewayConfig as a table: each row gives a Base64 template, an address text and the
 * exact text the function must return. fillsTemplate_data writes templates as readable bytes and
 * encodes them with the local base64 helper, and fillsTemplate runs once per row and compares the
 * whole result. The rows cover filling remoteIP, remotePort and remoteServerIP from a host:port
 * text, case-sensitive matching, cutting at a zero byte, Latin-1 decoding and what becomes of text
 * that is not Base64.
 */
#include "gatewayconnection.h"

#include <QtTest>

class TestGatewayConfig : public QObject
{
    Q_OBJECT

private slots:
    void fillsTemplate_data();
    void fillsTemplate();
};

namespace {
// Lets a row hold plain template bytes, including zero and high Latin-1 bytes, while the function
// under test still receives Base64 text.
QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}
} // namespace

void TestGatewayConfig::fillsTemplate_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("expected");

    QTest::newRow("all placeholders")
        << base64("client\nremote remoteIP remotePort\nverify-x509-name remoteServerIP name\n")
        << "10.1.2.3:1194" << "client\nremote 10.1.2.3 1194\nverify-x509-name 10.1.2.3 name\n";
    QTest::newRow("server placeholder first")
        << base64("remoteServerIP remoteIP") << "gw.example.com:443" << "gw.example.com gw.example.com";
    // Only the first remoteIP and the first remotePort are filled, so the second line must come
    // back exactly as written.
    QTest::newRow("only the first occurrence")
        << base64("remote remoteIP remotePort\nremote remoteIP remotePort\n") << "10.0.0.1:1194"
        << "remote 10.0.0.1 1194\nremote remoteIP remotePort\n";
    // With no colon the whole text is the host and the port is empty, so the result keeps the
    // blank and ends where remotePort stood.
    QTest::newRow("ip without colon")
        << base64("remote remoteIP remotePort") << "10.0.0.1" << "remote 10.0.0.1 ";
    QTest::newRow("ip with a trailing colon") << base64("remoteIP:remotePort") << "host:" << "host:";
    // Two colons: the host and the middle part fill the two placeholders, and the row expects the
    // third part to be dropped.
    QTest::newRow("ip with two colons") << base64("remoteIP remotePort") << "h:1:2" << "h 1";
    QTest::newRow("empty ip") << base64("remote remoteIP remotePort") << "" << "remote  ";
    QTest::newRow("placeholders are case-sensitive")
        << base64("remote REMOTEIP remoteport") << "10.0.0.1:1194" << "remote REMOTEIP remoteport";
    // Decoding stops at the zero byte, so the second remotePort never reaches the result.
    QTest::newRow("cut at a zero byte")
        << base64(QByteArray("remote remoteIP remotePort\n") + '\0' + QByteArray("remotePort\n"))
        << "10.0.0.1:1194" << "remote 10.0.0.1 1194\n";
    QTest::newRow("zero byte first") << base64(QByteArray(1, '\0') + "remoteIP") << "10.0.0.1:1" << "";
    QTest::newRow("Latin-1 bytes") << base64("# caf\xe9\nremote remoteIP") << "h:1"
                                   << QString::fromLatin1("# caf\xe9\nremote h");
    // The decoder skips characters outside the alphabet: "cmVt" + "b3Rl" is "remote".
    QTest::newRow("non-Base64 characters skipped") << "cmVt#b3Rl" << "h:1" << "remote";
    QTest::newRow("nothing decodable") << "!!!***" << "h:1" << "";
    QTest::newRow("empty template") << "" << "10.0.0.1:1194" << "";
}

void TestGatewayConfig::fillsTemplate()
{
    QFETCH(QString, config);
    QFETCH(QString, ip);
    QFETCH(QString, expected);

    QCOMPARE(buildGatewayConfig(config, ip), expected);
}

QTEST_GUILESS_MAIN(TestGatewayConfig)
#include "tst_gatewayconfig.moc"
