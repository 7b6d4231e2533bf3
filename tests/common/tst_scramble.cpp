/*
 * Checks unscramble against hand-worked Base64 and XOR cases, and checks that scramble and
 * unscramble round-trip a URL whose key is shorter than the text, so the key has to repeat.
 */
#include "scramble.h"

#include <QtTest>

class TestScramble : public QObject
{
    Q_OBJECT

private slots:
    // Each row gives scrambled text, a key and the plain text that unscramble must return.
    void unscramble_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("plain");
        // "QEA=" is Base64 of "@@"; '@' ^ 1 = 'A', '@' ^ 2 = 'B'.
        QTest::newRow("known bytes") << "QEA=" << QStringLiteral("\x01\x02") << "AB";
        // The key cycles: "ab" with key "\x01" gives "`c".
        QTest::newRow("key cycles") << QString::fromLatin1(QByteArray("`c").toBase64())
                                    << QStringLiteral("\x01") << "ab";
        // '!' and the space are not Base64 characters; they are dropped before decoding, so the
        // row decodes as "QEA=" does.
        QTest::newRow("invalid Base64 characters are skipped") << "Q!E A=" << QStringLiteral("\x01\x02") << "AB";
        // A key character beyond Latin-1 is expected to leave each byte as it was, as if it were
        // XOR with zero.
        QTest::newRow("key above Latin-1 leaves bytes alone")
            << QString::fromLatin1(QByteArray("hi").toBase64()) << QString(QChar(0x3a9)) << "hi";
        // 0xe8 ^ 0x01 = 0xe9, and that byte must come back as the Latin-1 character U+00E9, not be
        // decoded as UTF-8.
        QTest::newRow("bytes above 127 become Latin-1 characters")
            << QString::fromLatin1(QByteArray("\xe8").toBase64()) << QStringLiteral("\x01")
            << QString(QChar(0xe9));
        // Empty input gives an empty result whatever the key.
        QTest::newRow("empty") << QString() << QStringLiteral("Kq7vR2mXp9") << QString();
    }

    void unscramble()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QFETCH(QString, plain);
        QCOMPARE(::unscramble(text, key), plain);
    }

    void roundTripWithAKeyShorterThanTheText()
    {
        const QString key = QStringLiteral("Kq7vR2mXp9");
        const QString url = QStringLiteral("https://gateway.example.com/api/v2/login?device=desktop");
        const QString scrambled = scramble(url, key);
        // Scrambled output must differ from plain Base64, which shows the XOR changed the bytes.
        QVERIFY(scrambled != QString::fromLatin1(url.toLatin1().toBase64()));
        QCOMPARE(::unscramble(scrambled, key), url);
        // The key really cycles: position 10 uses key character 0 again.
        const QByteArray bytes = QByteArray::fromBase64(scrambled.toLatin1());
        QCOMPARE(char(bytes.at(10) ^ 'K'), url.toLatin1().at(10));
    }
};

QTEST_GUILESS_MAIN(TestScramble)
#include "tst_scramble.moc"
