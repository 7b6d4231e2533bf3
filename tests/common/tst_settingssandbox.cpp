/*
 * Checks that SettingsSandbox redirects the settings store, the key files and child-process
 * environments into its own folders, and that nested sandboxes undo their changes in order.
 */
#include "dataprotection.h"
#include "settingssandbox.h"
#include "settingsstore.h"

#include <QFile>
#include <QtTest>

class TestSettingsSandbox : public QObject
{
    Q_OBJECT

private slots:
    // Sandboxes stack: the inner one hides the outer one's values and restores them when it is
    // destroyed.
    void isolatesAndRestores()
    {
        SettingsSandbox outer;
        QVERIFY(outer.isValid());
        SettingsStore::setBaseURL(QStringLiteral("https://outer.example"));
        // Setting a value is enough to write the settings file inside the sandbox.
        QVERIFY(QFile::exists(outer.settingsFile(QStringLiteral("Quorlin"))));
        {
            SettingsSandbox inner;
            // Nothing set in the outer sandbox is visible in the inner one.
            QCOMPARE(SettingsStore::getBaseURL(), QString());
            SettingsStore::setBaseURL(QStringLiteral("https://inner.example"));
            SettingsStore::setPassword(QStringLiteral("pw"));
            QVERIFY(QFile::exists(inner.settingsFile(QStringLiteral("Quorlin"))));
            QCOMPARE(DataProtection::keyDirectory(), inner.dataHome() + QStringLiteral("/Marvessa Limited"));
            // Storing a password creates the key file under the inner sandbox's data home.
            QVERIFY(QFile::exists(DataProtection::keyFilePath()));
        }
        // After the inner sandbox is destroyed, both the settings and the key directory point at
        // the outer sandbox again.
        QCOMPARE(SettingsStore::getBaseURL(), QStringLiteral("https://outer.example"));
        QCOMPARE(DataProtection::keyDirectory(), outer.dataHome() + QStringLiteral("/Marvessa Limited"));
    }

    void childEnvironmentPointsIntoSandbox()
    {
        SettingsSandbox sandbox;
        // Child processes get the same XDG folders, so a program started from a test also reads
        // and writes inside the sandbox.
        const QProcessEnvironment env = sandbox.environment();
        QCOMPARE(env.value(QStringLiteral("XDG_CONFIG_HOME")), sandbox.configHome());
        QCOMPARE(env.value(QStringLiteral("XDG_DATA_HOME")), sandbox.dataHome());
    }
};

QTEST_GUILESS_MAIN(TestSettingsSandbox)
#include "tst_settingssandbox.moc"
