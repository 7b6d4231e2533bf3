/*
 * Tests this configuration's settings accessors: defaults for every table row, URLs stored
 * scrambled but read back plain, a sealed password, and a user name kept out of the log. It also
 * checks separation from the other store in the same sandbox. The stored() helper reads values
 * straight through QSettings, so each check can compare what the getters return with what was
 * written to disk.
 */
#include "scramble.h"
#include "settingschecks.h"
#include "settingssandbox.h"
#include "settingsstore.h"

#include <QSettings>
#include <QtTest>

namespace {

// The store name is passed as the organisation argument, so this one helper reads both this
// configuration's store and the other one.
QVariant stored(const QString &organisation, const QString &key)
{
    return QSettings(organisation, QStringLiteral("Marvessa Limited")).value(key);
}

} // namespace

class TestOndrelLayerSettings : public QObject
{
    Q_OBJECT

private slots:
    void freshUserGetsDefaults()
    {
        SettingsSandbox sandbox;
        // The table macro expands to one QCOMPARE per row, so a new row gets its default checked
        // with no change here.
        ONDRELLAYER_SETTINGS_TABLE(CHECK_SETTINGS_DEFAULT)
    }

    void scrambledUrlsAreStoredAsDeliveredAndReadPlain_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("long") << "https://gw.example.com/api/v1/login?client=desktop&v=2";
        // A URL shorter than the scramble key checks that a text using only part of the key still
        // round-trips.
        QTest::newRow("shorter than the key") << "http://a";
    }

    void scrambledUrlsAreStoredAsDeliveredAndReadPlain()
    {
        QFETCH(QString, url);
        SettingsSandbox sandbox;
        // The test makes the delivered form itself with the build's key. The setters store it
        // unchanged, as the raw reads below confirm, and the getters return it unscrambled.
        const QString delivered = scramble(url, QStringLiteral(ONDRELLAYER_URL_KEY));
        SettingsStore::setLoginURL(delivered);
        SettingsStore::setDeviceURL(delivered);
        QCOMPARE(SettingsStore::getLoginURL(), url);
        QCOMPARE(SettingsStore::getDeviceURL(), url);
        QCOMPARE(stored(QStringLiteral("OndrelLayer"), QStringLiteral("LoginURL")).toString(), delivered);
        QCOMPARE(stored(QStringLiteral("OndrelLayer"), QStringLiteral("DeviceURL")).toString(), delivered);
    }

    void passwordIsProtected()
    {
        SettingsSandbox sandbox;
        const QString password = QStringLiteral("corp-Secret-42");
        SettingsStore::setPassword(password);
        QCOMPARE(SettingsStore::getPassword(), password);
        // The raw value is a byte array, and no greppable form of the password appears in the
        // settings file.
        QCOMPARE(stored(QStringLiteral("OndrelLayer"), QStringLiteral("Password")).type(), QVariant::ByteArray);
        QCOMPARE(findSecretIn(sandbox.settingsFile(QStringLiteral("OndrelLayer")), password), QByteArray());
    }

    void userNameIsNotLogged()
    {
        SettingsSandbox sandbox;
        LogCapture log;
        SettingsStore::setUsername(QStringLiteral("bob@corp.example"));
        QCOMPARE(SettingsStore::getUsername(), QStringLiteral("bob@corp.example"));
        // Any message at all fails this check, not only one that contains the name.
        QVERIFY2(log.messages().isEmpty(), qPrintable(log.messages().join(QLatin1Char('\n'))));
    }

    void organisationsNeverMix()
    {
        SettingsSandbox sandbox;
        // A name is planted in the other store first. The getter here must not see it, and the
        // setters here must neither change it nor add keys there.
        QSettings(QStringLiteral("Quorlin"), QStringLiteral("Marvessa Limited"))
            .setValue(QStringLiteral("Username"), QStringLiteral("quorlin-user"));
        QCOMPARE(SettingsStore::getUsername(), QString());
        SettingsStore::setUsername(QStringLiteral("ondrel-user"));
        SettingsStore::setActiveServerID(3);
        QCOMPARE(stored(QStringLiteral("Quorlin"), QStringLiteral("Username")).toString(),
                 QStringLiteral("quorlin-user"));
        QVERIFY(!stored(QStringLiteral("Quorlin"), QStringLiteral("ActiveServerID")).isValid());
        QCOMPARE(SettingsStore::getUsername(), QStringLiteral("ondrel-user"));
        QCOMPARE(SettingsStore::getActiveServerID(), 3);
    }
};

QTEST_GUILESS_MAIN(TestOndrelLayerSettings)
#include "tst_ondrellayersettings.moc"
