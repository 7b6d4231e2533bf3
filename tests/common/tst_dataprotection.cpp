/*
 * Tests sealing with a per-user key file: round trips, file and folder modes, and replacement of a
 * damaged key. It also covers a key that is only briefly out of reach, logged failures without
 * values, and several processes creating the key at once. Each slot sets up its own
 * SettingsSandbox before touching keys. For the race, main re-runs this executable with
 * kSealArgument and a data folder. That child seals a fixed text and prints the blob in Base64 for
 * the parent to open.
 */
#include "dataprotection.h"
#include "logcapture.h"
#include "settingssandbox.h"
#include "settingstable.h"

#include <QProcess>
#include <QtTest>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// This marker is shared by main() and racingProcessesAgreeOnOneKey, so the child argument always
// matches.
const char kSealArgument[] = "--seal-with-data-home";
}

class TestDataProtection : public QObject
{
    Q_OBJECT

private slots:
    // The rows are empty input, plain text, bytes including NUL and 0xff, and 100000 bytes, so
    // sealing must not rely on text or on small sizes.
    void roundTripsAnyBytes_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("ascii") << QByteArray("password");
        QTest::newRow("binary") << QByteArray("\0\xff\x01 x", 5);
        QTest::newRow("long") << QByteArray(100000, 'z');
    }

    void roundTripsAnyBytes()
    {
        QFETCH(QByteArray, plain);
        SettingsSandbox sandbox;
        const QByteArray blob = DataProtection::protect(plain);
        QVERIFY(!blob.isEmpty());
        // The plain bytes must not show in the blob. The check is skipped for empty input, because
        // every array contains the empty one.
        QVERIFY(plain.isEmpty() || !blob.contains(plain));
        // back starts as "stale", so the compare proves that unprotect replaces the output, even
        // when the result is empty.
        QByteArray back("stale");
        QVERIFY(DataProtection::unprotect(blob, &back));
        QCOMPARE(back, plain);
        // A fresh nonce every time: equal texts give different blobs.
        QVERIFY(DataProtection::protect(plain) != blob);
    }

    void keyIsPrivateToTheUser()
    {
        SettingsSandbox sandbox;
        // A fresh sandbox has no key, and the first protect creates one. Masking with 07777 drops
        // the type bits, so only the permissions are compared: 0600 for the file and 0700 for its
        // folder.
        QVERIFY(!QFile::exists(DataProtection::keyFilePath()));
        QByteArray plain;
        QVERIFY(DataProtection::unprotect(DataProtection::protect("x"), &plain));
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(DataProtection::keyFilePath()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        QCOMPARE(::stat(QFile::encodeName(DataProtection::keyDirectory()).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
        // Reading never makes a key.
        QVERIFY(QFile::remove(DataProtection::keyFilePath()));
        // Any 64 bytes fail to open without a key, and the failed read must not leave a key file
        // behind.
        QVERIFY(!DataProtection::unprotect(QByteArray(64, 'x'), &plain));
        QVERIFY(!QFile::exists(DataProtection::keyFilePath()));
    }

    // A key file that cannot be trusted or used is replaced by a new key; what the
    // old one sealed reads as empty, and every failure is logged without the value.
    void unusableKeyIsReplaced_data()
    {
        // Each row damages the key only after it has sealed a setting, so every row tests both a
        // failed read and the replacement that follows.
        QTest::addColumn<QString>("damage");
        QTest::newRow("truncated to 0 bytes") << "truncate";
        QTest::newRow("one byte short") << "short";
        QTest::newRow("group-readable") << "chmod 0640";
        QTest::newRow("others may write") << "chmod 0602";
        QTest::newRow("a link to another key") << "symlink";
        if (::geteuid() == 0) // only root can give the file away
            QTest::newRow("someone else's") << "chown";
    }
    void unusableKeyIsReplaced()
    {
        QFETCH(QString, damage);
        SettingsSandbox sandbox;
        const SettingsScope scope{"KeyTest", nullptr};
        const QString secret = QStringLiteral("hunter2-secret");
        setSetting<SettingsKind::Protected>(scope, "Password", secret);
        QCOMPARE(getSetting<SettingsKind::Protected>(scope, "Password"), secret);
        const QByteArray oldBlob = DataProtection::protect("old");
        const QString path = DataProtection::keyFilePath();
        const QByteArray cpath = QFile::encodeName(path);

        // Applies the row's damage. "short" leaves 31 bytes, one under the 32 the later size check
        // expects. For chmod rows, mid(6) of "chmod 0640" is "0640", parsed in base 8 to mode
        // 0640. The symlink row renames the key and links the old path to it.
        if (damage == "truncate") {
            QVERIFY(QFile::resize(path, 0));
        } else if (damage == "short") {
            QVERIFY(QFile::resize(path, 31));
        } else if (damage.startsWith("chmod")) {
            QCOMPARE(::chmod(cpath.constData(), mode_t(damage.mid(6).toUInt(nullptr, 8))), 0);
        } else if (damage == "chown") {
            QCOMPARE(::chown(cpath.constData(), 65534, 65534), 0);
        } else {
            const QString other = sandbox.root() + "/other.key";
            QVERIFY(QFile::rename(path, other));
            QVERIFY(QFile::link(other, path));
        }

        // Capture starts only after the damage, so the checks see just the messages from the
        // failed reads and the rewrite.
        LogCapture log;
        QByteArray plain;
        QVERIFY(!DataProtection::unprotect(oldBlob, &plain));
        // A protected setting whose key is unusable reads as an empty string, not as an error or
        // garbage.
        QCOMPARE(getSetting<SettingsKind::Protected>(scope, "Password"), QString());
        QVERIFY2(log.text().contains("Could not unseal Password"), qPrintable(log.text()));

        // The next write makes a new private key and seals with it.
        setSetting<SettingsKind::Protected>(scope, "Password", "new-secret");
        QCOMPARE(getSetting<SettingsKind::Protected>(scope, "Password"), QString("new-secret"));
        struct stat st;
        // lstat rather than stat, so a symlink left at the path would fail S_ISREG. The
        // replacement must be a regular 32-byte file with mode 0600.
        QCOMPARE(::lstat(cpath.constData(), &st), 0);
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        QCOMPARE(st.st_size, off_t(32));
        // The blob sealed before the damage stays unreadable, since the new key differs from the
        // old one.
        QVERIFY(!DataProtection::unprotect(oldBlob, &plain));
        QVERIFY2(log.text().contains("Replacing the protection key"), qPrintable(log.text()));
        // Neither the first secret nor the second may appear anywhere in the log.
        QVERIFY(!log.text().contains(secret) && !log.text().contains("new-secret"));
    }

    void keyOutOfReachForAMomentIsKept()
    {
        // Out of file descriptors, the key cannot be opened: that says nothing
        // about the key, which must survive for the secrets it sealed.
        SettingsSandbox sandbox;
        const QByteArray blob = DataProtection::protect("kept");
        QVERIFY(!blob.isEmpty());
        QFile keyFile(DataProtection::keyFilePath());
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        const QByteArray key = keyFile.readAll();
        keyFile.close();

        // A soft limit of 0 open descriptors makes every open fail in this process. The saved
        // limit is restored right after the single protect call, before any QVERIFY could return
        // early with the limit still at 0.
        struct rlimit saved;
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        struct rlimit none = saved;
        none.rlim_cur = 0;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &none), 0);
        const QByteArray sealed = DataProtection::protect("x");
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        // protect reports its failure as an empty blob.
        QVERIFY(sealed.isEmpty());

        // The key is byte-for-byte unchanged and the earlier blob still opens, so a key that could
        // not be opened was not treated as damaged.
        QVERIFY(keyFile.open(QIODevice::ReadOnly));
        QCOMPARE(keyFile.readAll(), key);
        QByteArray plain;
        QVERIFY(DataProtection::unprotect(blob, &plain));
        QCOMPARE(plain, QByteArray("kept"));
    }

    void failureToProtectIsLogged()
    {
        SettingsSandbox sandbox;
        const SettingsScope scope{"KeyTest", nullptr};
        setSetting<SettingsKind::Protected>(scope, "Password", "kept-secret");
        // A key folder that cannot hold a key: nothing is written, and the log says so.
        const QString dir = DataProtection::keyDirectory();
        QVERIFY(QDir(dir).removeRecursively());
        QFile blocker(dir);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        LogCapture log;
        setSetting<SettingsKind::Protected>(scope, "Password", "lost-secret");
        QVERIFY2(log.text().contains("Could not protect Password"), qPrintable(log.text()));
        QVERIFY2(!log.text().contains("lost-secret") && !log.text().contains("kept-secret"), qPrintable(log.text()));
    }

    void racingProcessesAgreeOnOneKey()
    {
        SettingsSandbox sandbox;
        QList<QProcess *> sealers;
        // All eight children start before any is awaited, each pointed at the same sandbox data
        // folder, so they race to create the key.
        for (int i = 0; i < 8; ++i) {
            auto *p = new QProcess(this);
            p->start(QCoreApplication::applicationFilePath(),
                     {QString::fromLatin1(kSealArgument), sandbox.dataHome()});
            sealers << p;
        }
        for (QProcess *p : sealers) {
            QVERIFY(p->waitForFinished(60000));
            QCOMPARE(p->exitCode(), 0);
            QByteArray plain;
            // Every blob opens with the one key left on disk.
            QVERIFY(DataProtection::unprotect(QByteArray::fromBase64(p->readAllStandardOutput()), &plain));
            QCOMPARE(plain, QByteArray("shared"));
            delete p;
        }
        // Exactly one file remains in the key folder, hidden files included.
        QCOMPARE(QDir(DataProtection::keyDirectory()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }
};

int main(int argc, char **argv)
{
    // Child mode needs exactly two arguments after the program name. It sets the data folder from
    // argv[2] before sealing, so it uses the parent's sandbox. It exits 1 on an empty blob, which
    // the parent's exit-code check catches.
    if (argc == 3 && qstrcmp(argv[1], kSealArgument) == 0) {
        QCoreApplication app(argc, argv);
        DataProtection::setDataHome(QString::fromLocal8Bit(argv[2]));
        const QByteArray blob = DataProtection::protect("shared");
        fputs(blob.toBase64().constData(), stdout);
        return blob.isEmpty() ? 1 : 0;
    }
    QCoreApplication app(argc, argv);
    TestDataProtection test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dataprotection.moc"
