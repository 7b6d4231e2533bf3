/*
 * Checks two parts of the gateway code as tables: buildGatewayConfig filling a Base64 template
 * from a host:port text, and findGatewayById choosing a record from the stored gateway lists. The
 * template rows are encoded with the local base64 helper and compared as whole strings. For the
 * lookup rows, findsGateway stores a company list and a shared list as JSON text through
 * SettingsStore inside a SettingsSandbox, then reads the ipName of the record found. Together the
 * rows fix the lookup order: company list before shared, first match before later ones, and with
 * no match the first company record, else the first shared one.
 */
#include "gatewayconnection.h"
#include "settingsstore.h"
#include "settingssandbox.h"

#include <QtTest>

class TestGatewayConnection : public QObject
{
    Q_OBJECT

private slots:
    void fillsTemplate_data();
    void fillsTemplate();
    void findsGateway_data();
    void findsGateway();
};

namespace {
// Lets a row hold plain template bytes while buildGatewayConfig still receives Base64 text.
QString base64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}
} // namespace

void TestGatewayConnection::fillsTemplate_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("expected");

    QTest::newRow("all placeholders")
        << base64("client\nremote remoteIP remotePort\nverify-x509-name remoteServerIP name\n")
        << "10.1.2.3:1194" << "client\nremote 10.1.2.3 1194\nverify-x509-name 10.1.2.3 name\n";
    QTest::newRow("server placeholder first")
        << base64("remoteServerIP remoteIP") << "gw.example.com:443" << "gw.example.com gw.example.com";
    // Only the first occurrence of each placeholder is filled; the second line comes back
    // unchanged.
    QTest::newRow("only the first occurrence")
        << base64("remote remoteIP remotePort\nremote remoteIP remotePort\n") << "10.0.0.1:1194"
        << "remote 10.0.0.1 1194\nremote remoteIP remotePort\n";
    QTest::newRow("ip without colon")
        << base64("remote remoteIP remotePort") << "10.0.0.1" << "remote 10.0.0.1 ";
    QTest::newRow("ip with a trailing colon") << base64("remoteIP:remotePort") << "host:" << "host:";
    QTest::newRow("ip with two colons") << base64("remoteIP remotePort") << "h:1:2" << "h 1";
    QTest::newRow("empty ip") << base64("remote remoteIP remotePort") << "" << "remote  ";
    QTest::newRow("placeholders are case-sensitive")
        << base64("remote REMOTEIP remoteport") << "10.0.0.1:1194" << "remote REMOTEIP remoteport";
    // The zero byte ends the decoded text, so the second remotePort is never seen.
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

void TestGatewayConnection::fillsTemplate()
{
    QFETCH(QString, config);
    QFETCH(QString, ip);
    QFETCH(QString, expected);

    QCOMPARE(buildGatewayConfig(config, ip), expected);
}

void TestGatewayConnection::findsGateway_data()
{
    QTest::addColumn<QString>("company");
    QTest::addColumn<QString>("shared");
    QTest::addColumn<int>("id");
    // The name is the only field read back, so each row is told apart by ipName alone.
    QTest::addColumn<QString>("expectedName"); // "" for the empty record

    // Id 8 appears twice in the company list and once in the shared list, so one row can show both
    // that company beats shared and that the first match wins.
    const QString company = R"([{"ip_id": 7, "ipName": "c7"}, {"ip_id": 8, "ipName": "c8"},
                               {"ip_id": 8, "ipName": "c8 again"}])";
    const QString shared = R"([{"ip_id": 20, "ipName": "s20"}, {"ip_id": 8, "ipName": "s8"}])";

    QTest::newRow("company id") << company << shared << 7 << "c7";
    QTest::newRow("shared id") << company << shared << 20 << "s20";
    QTest::newRow("company wins over shared, first wins") << company << shared << 8 << "c8";
    // An id found nowhere does not give an empty record: the first company gateway is returned.
    QTest::newRow("unknown id falls back to first company") << company << shared << 99 << "c7";
    QTest::newRow("unknown id, no company gateways") << "[]" << shared << 99 << "s20";
    // Company text that is not JSON counts as an empty company list, so the fallback moves on to
    // the first shared gateway.
    QTest::newRow("unknown id, unreadable company text") << "not json" << shared << 99 << "s20";
    // With both lists empty there is nothing to fall back to, and the empty QJsonObject comes
    // back.
    QTest::newRow("nothing stored") << "" << "" << 7 << "";
    // The record whose ip_id is the string "5" is passed over; only a numeric ip_id matches, so
    // the second record is found.
    QTest::newRow("id read as a number only")
        << R"([{"ip_id": "5", "ipName": "text id"}, {"ip_id": 5, "ipName": "number id"}])" << "" << 5
        << "number id";
    // A record with no ip_id is read as id 0, so asking for 0 finds it before the record with id
    // 3.
    QTest::newRow("missing id reads 0")
        << R"([{"ipName": "no id"}, {"ip_id": 3, "ipName": "three"}])" << "" << 0 << "no id";
}

void TestGatewayConnection::findsGateway()
{
    QFETCH(QString, company);
    QFETCH(QString, shared);
    QFETCH(int, id);
    QFETCH(QString, expectedName);

    SettingsSandbox sandbox;
    // The sandbox must be valid before either list is stored, so no row writes its lists without
    // it.
    QVERIFY(sandbox.isValid());
    SettingsStore::setCompanyBundle(company);
    SettingsStore::setSharedBundle(shared);

    const QJsonObject gateway = findGatewayById(id);
    QCOMPARE(gateway.value("ipName").toString(), expectedName);
    // Ties emptiness to the name: a found record must also be non-empty, and the empty-name row
    // must get a truly empty object, not a record without a name.
    QCOMPARE(gateway.isEmpty(), expectedName.isEmpty());
}

QTEST_GUILESS_MAIN(TestGatewayConnection)
#include "tst_gatewayconnection.moc"
