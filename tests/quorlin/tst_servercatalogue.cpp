/*
 * Checks how ServerCatalogue::arrange turns the stored server list, favourites and active server
 * into what a tab shows. For "ALL" and "FAVORITES" it returns a flat array sorted by name; for any
 * other tab name it returns an array of groups with their servers. The table-driven test fills a
 * fresh settings sandbox for each row, calls arrange, and compares the compact text made by
 * describe with the expected text. The rows pin down the search (a case-insensitive substring of
 * the name or group label), code-unit sort order, grouping by country code, which group is open,
 * and that malformed stored text gives an empty result.
 */
#include "servercatalogue.h"
#include "settingsstore.h"
#include "settingssandbox.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

namespace {
// A server record as the backend sends it.
QString server(int id, const QString &name, const QString &group, const QString &code)
{
    // The id fills both %1 places, so the ovpn text is "conf-" plus the id. The three-argument arg
    // fills %2 to %4 in one pass, so a "%" inside a name is not substituted again.
    return QStringLiteral(R"({"id": %1, "name": "%2", "group_name": "%3", "country_code": "%4", "ovpn": "conf-%1"})")
        .arg(id)
        .arg(name, group, code);
}

QString bundle(const QStringList &servers)
{
    // Nothing is escaped here, because the records are already JSON text.
    return "[" + servers.join(",") + "]";
}

// "ALL"/"FAVORITES": names joined by ","; groups: label[names] joined by ";",
// with "*" after a group whose isExpanded is true.
QString describe(const QString &tab, const QJsonArray &result)
{
    auto names = [](const QJsonArray &servers) {
        QStringList out;
        for (const QJsonValue &s : servers)
            out << s.toObject().value("name").toString();
        return out.join(",");
    };
    // Flat tabs hold servers directly; every other tab holds group nodes.
    if (tab == "ALL" || tab == "FAVORITES")
        return names(result);
    QStringList groups;
    for (const QJsonValue &g : result) {
        const QJsonObject node = g.toObject();
        // A group node becomes, for example, "United States[Dallas,New York,Yorktown]*" when it is
        // open.
        groups << node.value("group_name").toString() + "[" + names(node.value("servers").toArray()) + "]"
                + (node.value("isExpanded").toBool() ? "*" : "");
    }
    return groups.join(";");
}

// Three servers share code 840, so the group tests have one group with several members.
const QString kWorld = bundle({
    server(1, "New York", "United States", "840"),
    server(2, "Tunis", "Tunisia", "788"),
    server(3, "Paris", "France", "250"),
    server(4, "Dallas", "United States", "840"),
    server(5, "Yorktown", "United States", "840"),
});
} // namespace

class ServerCatalogueTest : public QObject
{
    Q_OBJECT

private slots:
    void arrange_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("favourites");
        QTest::addColumn<int>("active");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("search");
        QTest::addColumn<QString>("expected");

        // "UNI" matches the group "United States" of three servers and the name "Tunis"; Paris
        // matches neither.
        QTest::newRow("case and substrings: group or name")
            << kWorld << "" << 0 << "ALL" << "UNI" << "Dallas,New York,Tunis,Yorktown";
        // " york" matches "New York" but not "Yorktown", whose "York" has no space before it.
        QTest::newRow("leading space is part of the needle")
            << kWorld << "" << 0 << "ALL" << " york" << "New York";
        QTest::newRow("spaces only are a needle")
            << kWorld << "" << 0 << "ALL" << "  " << "";
        QTest::newRow("all without search, by name")
            << kWorld << "" << 0 << "ALL" << "" << "Dallas,New York,Paris,Tunis,Yorktown";
        // The leading comma yields an empty part that is skipped, leaving ids 3 and 1. These are
        // Paris and New York, listed by name.
        QTest::newRow("favourites")
            << kWorld << ",3,1" << 0 << "FAVORITES" << "" << "New York,Paris";
        QTest::newRow("favourites that also match")
            << kWorld << ",3,1" << 0 << "FAVORITES" << "par" << "Paris";
        QTest::newRow("no favourites")
            << kWorld << "" << 0 << "FAVORITES" << "" << "";
        // Neither 11 nor 23 is a stored id, even though their digits contain 1, 2 and 3.
        QTest::newRow("favourites match whole ids only")
            << kWorld << ",11,23" << 0 << "FAVORITES" << "" << "";
        // Server 4 is Dallas, so its group, United States, is the one marked open.
        QTest::newRow("groups sorted by label, servers by name, chosen server opens its group")
            << kWorld << "" << 4 << "GROUP" << ""
            << "France[Paris];Tunisia[Tunis];United States[Dallas,New York,Yorktown]*";
        // With "york" Dallas is filtered out, so no group is open.
        QTest::newRow("search hiding the chosen server closes its group")
            << kWorld << "" << 4 << "GROUP" << "york" << "United States[New York,Yorktown]";
        QTest::newRow("tab names are case-sensitive, others mean groups")
            << kWorld << "" << 0 << "all" << "par" << "France[Paris]";
        // Both records have code 840 and form one group, labelled from the first record in stored
        // order.
        QTest::newRow("one code, two labels: first in stored order")
            << bundle({server(1, "New York", "United States", "840"), server(2, "Dallas", "USA", "840")})
            << "" << 0 << "GROUP" << "" << "United States[Dallas,New York]";
        // "dal" drops New York before grouping, so the only record left gives the label USA.
        // Server 2 is active, so the group is open.
        QTest::newRow("one code, two labels: search keeps the second")
            << bundle({server(1, "New York", "United States", "840"), server(2, "Dallas", "USA", "840")})
            << "" << 2 << "GROUP" << "dal" << "USA[Dallas]*";
        QTest::newRow("two codes, one label: two groups")
            << bundle({server(1, "Quebec", "America", "124"), server(2, "Denver", "America", "840")})
            << "" << 0 << "GROUP" << "" << "America[Quebec];America[Denver]";
        // In UTF-16 code units "B" (66) sorts before "a" (97) and "b" (98).
        QTest::newRow("code-unit order of names")
            << bundle({server(1, "b", "G", "1"), server(2, "B", "G", "1"), server(3, "a", "G", "1")})
            << "" << 0 << "ALL" << "" << "B,a,b";
        // The empty label sorts first, then "Zurich" before "amsterdam", since "Z" (90) comes
        // before "a" (97).
        QTest::newRow("code-unit order of labels")
            << bundle({server(1, "x", "amsterdam", "1"), server(2, "y", "Zurich", "2"), server(3, "z", "", "3")})
            << "" << 0 << "GROUP" << "" << "[z];Zurich[y];amsterdam[x]";
        // {"id": 2} and the bare 7 both read as records with empty name, label and code, so they
        // form one group. The 7 has id 0, which equals the active id 0, so that group is open.
        QTest::newRow("missing keys read as empty text and id 0")
            << R"([{"id": 1, "name": "Oslo", "group_name": "Norway", "country_code": "578"}, {"id": 2}, 7])"
            << "" << 0 << "GROUP" << "" << "[,]*;Norway[Oslo]";
        // Only an array is taken as a list, so an object gives nothing even with a matching
        // favourite and active id.
        QTest::newRow("a JSON object instead of an array")
            << R"({"id": 1, "name": "Oslo", "group_name": "Norway", "country_code": "578"})"
            << ",1" << 1 << "ALL" << "" << "";
        QTest::newRow("an object gives no favourites either")
            << R"({"id": 1, "name": "Oslo"})" << ",1" << 1 << "FAVORITES" << "" << "";
        QTest::newRow("an object gives no groups either")
            << R"({"id": 1, "name": "Oslo"})" << ",1" << 1 << "GROUP" << "" << "";
        QTest::newRow("not JSON") << "[{" << "" << 0 << "ALL" << "" << "";
        QTest::newRow("nothing stored") << "" << "" << 0 << "GROUP" << "" << "";
    }

    void arrange()
    {
        QFETCH(QString, stored);
        QFETCH(QString, favourites);
        QFETCH(int, active);
        QFETCH(QString, tab);
        QFETCH(QString, search);
        QFETCH(QString, expected);

        SettingsSandbox sandbox;
        QVERIFY(sandbox.isValid());
        SettingsStore::setIPBundle(stored);
        // Favourites arrive as text, and SkipEmptyParts drops the empty part before a leading
        // comma.
        for (const QString &id : favourites.split(",", Qt::SkipEmptyParts))
            SettingsStore::addFavourite(id.toInt());
        SettingsStore::setActiveServerID(active);

        QCOMPARE(describe(tab, ServerCatalogue::arrange(tab, search)), expected);
    }

    void recordsAreCarriedWhole()
    {
        SettingsSandbox sandbox;
        SettingsStore::setIPBundle(R"([{"id": 9, "name": "Oslo", "ovpn": "client\n", "load": 0.5}])");
        // Records come back still holding keys that arrange does not use, such as ovpn and load.
        const QJsonObject record = ServerCatalogue::arrange("ALL", "").first().toObject();
        QCOMPARE(record.value("ovpn").toString(), QString("client\n"));
        QCOMPARE(record.value("load").toDouble(), 0.5);
    }

    // Each call reads the store afresh: changes show in the next call.
    void followsTheStore()
    {
        SettingsSandbox sandbox;
        SettingsStore::setIPBundle(kWorld);
        QCOMPARE(describe("FAVORITES", ServerCatalogue::arrange("FAVORITES", "")), QString());
        SettingsStore::addFavourite(2);
        SettingsStore::setActiveServerID(3);
        QCOMPARE(describe("FAVORITES", ServerCatalogue::arrange("FAVORITES", "")), QString("Tunis"));
        QCOMPARE(describe("GROUP", ServerCatalogue::arrange("GROUP", "")),
                 QString("France[Paris]*;Tunisia[Tunis];United States[Dallas,New York,Yorktown]"));
        // A refresh that stores the same list again, then one that changes it.
        SettingsStore::setIPBundle(QString(kWorld));
        // Storing identical text again still gives the full sorted list.
        QCOMPARE(describe("ALL", ServerCatalogue::arrange("ALL", "")), QString("Dallas,New York,Paris,Tunis,Yorktown"));
        SettingsStore::setIPBundle(bundle({server(2, "Sousse", "Tunisia", "788")}));
        QCOMPARE(describe("ALL", ServerCatalogue::arrange("ALL", "")), QString("Sousse"));
    }
};

QTEST_GUILESS_MAIN(ServerCatalogueTest)
#include "tst_servercatalogue.moc"
