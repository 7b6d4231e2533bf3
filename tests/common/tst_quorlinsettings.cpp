/*
 * Tests this configuration's settings accessors against the raw QSettings store: defaults, round
 * trips under flat key names and the comma-separated favourites list. It also covers a plain-text
 * password that is sealed on its next write, damaged sealed values, and secrets kept out of both
 * the file and the log. storeRaw() and stored() bypass the accessors. That lets a test plant
 * values the setters would never write, then inspect exactly what ended up on disk.
 */
#include "dataprotection.h"
#include "settingschecks.h"
#include "settingssandbox.h"
#include "settingsstore.h"

#include <QSettings>
#include <QtTest>

namespace {

QVariant stored(const QString &key)
{
    return QSettings(QStringLiteral("Quorlin"), QStringLiteral("Marvessa Limited")).value(key);
}

// Writes straight to the store, skipping any sealing or formatting the setters apply.
void storeRaw(const QString &key, const QVariant &value)
{
    QSettings(QStringLiteral("Quorlin"), QStringLiteral("Marvessa Limited")).setValue(key, value);
}

} // namespace

class TestQuorlinSettings : public QObject
{
    Q_OBJECT

private slots:
    void freshUserGetsDefaults()
    {
        SettingsSandbox sandbox;
        QUORLIN_SETTINGS_TABLE(CHECK_SETTINGS_DEFAULT)
        QCOMPARE(SettingsStore::getFavList(), QString());
        // While the list is empty no id is a favourite, including 0 and -1.
        for (int id : {0, 1, 7, 12, -1})
            QVERIFY(!SettingsStore::isFavourite(id));
    }

    void valuesRoundTripUnderTheirKeys()
    {
        SettingsSandbox sandbox;
        SettingsStore::setBaseURL(QStringLiteral("https://api.example"));
        SettingsStore::setActiveServerID(42);
        SettingsStore::setIsLoggedIn(true);
        SettingsStore::setExpiryDate(1893456000);
        SettingsStore::setIPBundle(QStringLiteral("[{\"id\":1}]"));
        SettingsStore::setBearerToken(QStringLiteral("tok"));
        QCOMPARE(SettingsStore::getBaseURL(), QStringLiteral("https://api.example"));
        QCOMPARE(SettingsStore::getActiveServerID(), 42);
        QCOMPARE(SettingsStore::getIsLoggedIn(), true);
        QCOMPARE(SettingsStore::getExpiryDate(), 1893456000);
        QCOMPARE(SettingsStore::getIPBundle(), QStringLiteral("[{\"id\":1}]"));
        QCOMPARE(SettingsStore::getBearerToken(), QStringLiteral("tok"));
        // Flat keys, named as the table names them.
        QCOMPARE(stored(QStringLiteral("BaseURL")).toString(), QStringLiteral("https://api.example"));
        QCOMPARE(stored(QStringLiteral("ActiveServerID")).toInt(), 42);
        QCOMPARE(stored(QStringLiteral("IsLoggedIn")).toBool(), true);
        // Every accessor reads the store afresh: a change made behind its back shows.
        storeRaw(QStringLiteral("ActiveServerID"), 7);
        QCOMPARE(SettingsStore::getActiveServerID(), 7);
        // A stored value that is not a number reads back as 0 instead of failing.
        storeRaw(QStringLiteral("MaxDeviceCount"), QStringLiteral("many"));
        QCOMPARE(SettingsStore::getMaxDeviceCount(), 0);
    }

    // The list is kept as ",id,id": adding 12 and then 7 gives ",12,7". isFavourite must match
    // whole ids, so 1 and 2 are not found inside 12. Removing the last id leaves an empty string,
    // not a lone comma.
    void favouritesFollowTheCommaRules()
    {
        SettingsSandbox sandbox;
        SettingsStore::addFavourite(12);
        QCOMPARE(SettingsStore::getFavList(), QStringLiteral(",12"));
        SettingsStore::addFavourite(7);
        QCOMPARE(SettingsStore::getFavList(), QStringLiteral(",12,7"));
        QVERIFY(SettingsStore::isFavourite(7));
        QVERIFY(SettingsStore::isFavourite(12));
        QVERIFY(!SettingsStore::isFavourite(1)); // no partial match inside 12
        QVERIFY(!SettingsStore::isFavourite(2));
        SettingsStore::removeFavourite(12);
        QCOMPARE(SettingsStore::getFavList(), QStringLiteral(",7"));
        QVERIFY(!SettingsStore::isFavourite(12));
        SettingsStore::removeFavourite(7);
        QCOMPARE(SettingsStore::getFavList(), QString());
        QVERIFY(!SettingsStore::isFavourite(7));
        // Removing an id that is not there leaves the list as it was.
        storeRaw(QStringLiteral("FavList"), QStringLiteral(",3,5"));
        SettingsStore::removeFavourite(4);
        QCOMPARE(SettingsStore::getFavList(), QStringLiteral(",3,5"));
    }

    // A password stored as plain text is still returned. Once set again, it is stored as a byte
    // array that does not contain the text.
    void plainPasswordIsReadThenProtected()
    {
        SettingsSandbox sandbox;
        storeRaw(QStringLiteral("Password"), QStringLiteral("old clear"));
        QCOMPARE(SettingsStore::getPassword(), QStringLiteral("old clear"));
        SettingsStore::setPassword(QStringLiteral("new secret"));
        QCOMPARE(SettingsStore::getPassword(), QStringLiteral("new secret"));
        const QVariant raw = stored(QStringLiteral("Password"));
        QCOMPARE(raw.type(), QVariant::ByteArray);
        QVERIFY(!raw.toByteArray().contains("new secret"));
    }

    // The row numbers 0 to 5 select a case in the switch of the test below.
    void unreadableBlobsReadEmpty_data()
    {
        QTest::addColumn<int>("damage");
        QTest::newRow("another user's key") << 0;
        QTest::newRow("truncated") << 1;
        QTest::newRow("byte flipped") << 2;
        QTest::newRow("unknown version") << 3;
        QTest::newRow("empty") << 4;
        QTest::newRow("key file gone") << 5;
    }

    void unreadableBlobsReadEmpty()
    {
        QFETCH(int, damage);
        SettingsSandbox sandbox;
        SettingsStore::setPassword(QStringLiteral("secret"));
        QByteArray blob = stored(QStringLiteral("Password")).toByteArray();
        QCOMPARE(SettingsStore::getPassword(), QStringLiteral("secret"));
        switch (damage) {
        case 0: {
            // The second sandbox brings a different key, so protect seals with it. Its scope
            // closes at the brace, before storeRaw writes the blob.
            SettingsSandbox other; // another user: another key
            blob = DataProtection::protect("secret");
            break;
        }
        case 1:
            blob.chop(1);
            break;
        case 2:
            // Flipping the lowest bit of the middle byte must make the sealed value fail to open.
            blob[blob.size() / 2] = char(blob.at(blob.size() / 2) ^ 0x01);
            break;
        case 3:
            // Raises the fifth byte, the one the row name calls the version.
            blob[4] = char(blob.at(4) + 1);
            break;
        case 4:
            blob.clear();
            break;
        case 5:
            // Here the blob stays intact and only the key is removed.
            QVERIFY(QFile::remove(DataProtection::keyFilePath()));
            break;
        }
        storeRaw(QStringLiteral("Password"), blob);
        // Every kind of damage reads as an empty password rather than an error or garbled text.
        QCOMPARE(SettingsStore::getPassword(), QString());
    }

    void secretsNeverReachTheFile()
    {
        SettingsSandbox sandbox;
        // The non-ASCII characters in the password make the UTF-16, Latin-1 and escaped forms from
        // findSecretIn matter in this check.
        const QString password = QStringLiteral("Pässw0rd-\u20ac-9f3c");
        const QString token = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.c2VjcmV0.tok-7d1e");
        SettingsStore::setUsername(QStringLiteral("alice"));
        SettingsStore::setPassword(password);
        SettingsStore::setBearerToken(token);
        const QString file = sandbox.settingsFile(QStringLiteral("Quorlin"));
        QVERIFY(QFile::exists(file));
        QCOMPARE(findSecretIn(file, password), QByteArray());
        QCOMPARE(findSecretIn(file, token), QByteArray());
        // The check itself finds what is there.
        QCOMPARE(findSecretIn(file, QStringLiteral("alice")), QByteArray("alice"));
        QCOMPARE(SettingsStore::getPassword(), password);
        QCOMPARE(SettingsStore::getBearerToken(), token);
    }

    void userNameIsLoggedButSecretsAreNot()
    {
        SettingsSandbox sandbox;
        LogCapture log;
        SettingsStore::setUsername(QStringLiteral("alice"));
        SettingsStore::getUsername();
        SettingsStore::setPassword(QStringLiteral("hunter2"));
        SettingsStore::getPassword();
        SettingsStore::setBearerToken(QStringLiteral("tok-123"));
        SettingsStore::getBearerToken();
        const QStringList messages = log.messages();
        const QString all = messages.join(QLatin1Char('\n'));
        // Exactly two messages mention the user name, and neither secret appears in any message.
        QCOMPARE(messages.filter(QStringLiteral("alice")).size(), 2);
        QVERIFY2(!all.contains(QStringLiteral("hunter2")), qPrintable(all));
        QVERIFY2(!all.contains(QStringLiteral("tok-123")), qPrintable(all));
    }

    void organisationsNeverMix()
    {
        SettingsSandbox sandbox;
        SettingsStore::setUsername(QStringLiteral("quorlin-user"));
        SettingsStore::setActiveServerID(5);
        // This store must have no keys from the setters above. The value 9 planted here is synced
        // to disk and still must not change this configuration's ActiveServerID.
        QSettings ondrel(QStringLiteral("OndrelLayer"), QStringLiteral("Marvessa Limited"));
        QVERIFY(!ondrel.contains(QStringLiteral("Username")));
        QVERIFY(!ondrel.contains(QStringLiteral("ActiveServerID")));
        ondrel.setValue(QStringLiteral("ActiveServerID"), 9);
        ondrel.sync();
        // The reversed pairing is a different store too.
        QVERIFY(!QSettings(QStringLiteral("Marvessa Limited"), QStringLiteral("Quorlin"))
                     .contains(QStringLiteral("Username")));
        QCOMPARE(SettingsStore::getActiveServerID(), 5);
        QCOMPARE(stored(QStringLiteral("Username")).toString(),
                 QStringLiteral("quorlin-user"));
    }
};

QTEST_GUILESS_MAIN(TestQuorlinSettings)
#include "tst_quorlinsettings.moc"
