#include "dataprotection.h"
#include "settingssandbox.h"

#include <QProcess>
#include <QtTest>

#include <sys/stat.h>

namespace {
const char kSealArgument[] = "--seal-with-data-home";
}

class TestDataProtection : public QObject
{
    Q_OBJECT

private slots:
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
        QVERIFY(plain.isEmpty() || !blob.contains(plain));
        QByteArray back("stale");
        QVERIFY(DataProtection::unprotect(blob, &back));
        QCOMPARE(back, plain);
        // A fresh nonce every time: equal texts give different blobs.
        QVERIFY(DataProtection::protect(plain) != blob);
    }

    void keyIsPrivateToTheUser()
    {
        SettingsSandbox sandbox;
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
        QVERIFY(!DataProtection::unprotect(QByteArray(64, 'x'), &plain));
        QVERIFY(!QFile::exists(DataProtection::keyFilePath()));
    }

    void racingProcessesAgreeOnOneKey()
    {
        SettingsSandbox sandbox;
        QList<QProcess *> sealers;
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
        QCOMPARE(QDir(DataProtection::keyDirectory()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }
};

int main(int argc, char **argv)
{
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
