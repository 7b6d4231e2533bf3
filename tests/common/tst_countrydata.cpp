/*
 * Tests the country helpers: flag resource paths for numeric codes, the shipped calling-code text
 * file, the name-to-code map built from it, and the local calling code taken from the time zone.
 * The time-zone checks re-run this same executable with kCallingCodeArgument and a TZ in its
 * environment. main answers that argument by printing localCallingCode() and exiting before any
 * slot runs. Both processes register the resources themselves, since neither shares state with the
 * other.
 */
#include "countrydata.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace {
// main() and the localCallingCode slot both use this one constant, so the argument the parent
// passes always matches what the child checks for.
const char kCallingCodeArgument[] = "--print-local-calling-code";
}

class TestCountryData : public QObject
{
    Q_OBJECT

private slots:
    // Every slot reads ":/" paths, so the flag and text resources are registered before the first
    // of them.
    void initTestCase() { initCountryResources(); }

    // The rows cover ordinary codes, both ends of the table, two codes sharing one picture, and
    // file names kept as shipped even when oddly spelt. They also cover codes with no picture: 0,
    // -1, a gap at 60 and 895, one past the last entry 894. Each of those gives an empty path.
    void flagPath_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("path");
        QTest::newRow("50") << 50 << ":/flags/flags/flag_bangladesh.png";
        QTest::newRow("212") << 212 << ":/flags/flags/flag_dominica.png";
        QTest::newRow("first") << 4 << ":/flags/flags/flag_afghanistan.png";
        QTest::newRow("last") << 894 << ":/flags/flags/flag_zambia.png";
        QTest::newRow("Mayotte") << 175 << ":/flags/flags/flag_martinique.png";
        QTest::newRow("Martinique") << 474 << ":/flags/flags/flag_martinique.png";
        QTest::newRow("name as shipped") << 784 << ":/flags/flags/flag_uae.png";
        QTest::newRow("misspelt as shipped") << 716 << ":/flags/flags/flag_zimbabuwe.png";
        QTest::newRow("0") << 0 << "";
        QTest::newRow("-1") << -1 << "";
        QTest::newRow("60 (no entry)") << 60 << "";
        QTest::newRow("beyond the table") << 895 << "";
    }

    void flagPath()
    {
        QFETCH(int, code);
        QFETCH(QString, path);
        QCOMPARE(::flagPath(code), path);
    }

    void everyFlagIsAnImage()
    {
        int mapped = 0;
        // The scan runs from -1 to 999, wider than the table, so a path for any code outside the
        // known range would still be counted and checked for existence.
        for (int code = -1; code < 1000; ++code) {
            const QString path = ::flagPath(code);
            if (path.isEmpty())
                continue;
            ++mapped;
            QVERIFY2(QFile::exists(path), qPrintable(path));
        }
        // The folder count differs from the mapped count, so files no row names must still be
        // there; six of them are checked by name.
        QCOMPARE(mapped, 219);
        const QStringList files = QDir(QStringLiteral(":/flags/flags")).entryList();
        QCOMPARE(files.size(), 224);
        for (const QString &extra : {"bermuda", "guyane", "kosovo", "macedonia", "swaziland", "vatican_city"})
            QVERIFY(files.contains(QStringLiteral("flag_%1.png").arg(extra)));
        // Every image in the folder, whether a code maps to it or not, must load and be 60 pixels
        // wide.
        for (const QString &file : files) {
            const QImage image(QStringLiteral(":/flags/flags/") + file);
            QVERIFY2(!image.isNull(), qPrintable(file));
            QCOMPARE(image.width(), 60);
        }
    }

    // Pins the shape of the shipped file: a trailing newline, 238 lines, and each line a quoted
    // name without blanks, then ", " and digits. The pattern lets a name carry one doubled quote
    // inside it, as the Côte d'Ivoire and Lao rows do.
    void callingCodeFileIsAsShipped()
    {
        QFile file(QStringLiteral(":/misc/country_calling_code_map.txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY(content.endsWith('\n'));
        // The final newline is cut before splitting, so the last line does not leave an empty
        // 239th piece.
        const QList<QByteArray> lines = content.left(content.size() - 1).split('\n');
        QCOMPARE(lines.size(), 238);
        const QRegularExpression shape(QStringLiteral("^\"[^ \"]+(\"\"[^ \"]+)?\", [0-9]+$"));
        for (const QByteArray &line : lines)
            QVERIFY2(shape.match(QString::fromUtf8(line)).hasMatch(), line.constData());
        QCOMPARE(lines.first(), QByteArray("\"Afghanistan\", 93"));
        QVERIFY(lines.contains("\"CoteD\"\"Ivoire\", 225"));
        QVERIFY(lines.contains("\"LaoPeople\"\"sDemocraticRepublic\", 856"));
        QCOMPARE(lines.last(), QByteArray("\"Zimbabwe\", 263"));
    }

    // The rows show how map keys are formed from the file's names: lowercased, the doubled quote
    // dropped and parentheses kept. Codes are kept as written, including the four-digit 1684 and
    // 0.
    void callingCodeMapNormalisesNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("code");
        QTest::newRow("doubled quote") << "cotedivoire" << 225;
        QTest::newRow("doubled quote, Lao") << "laopeoplesdemocraticrepublic" << 856;
        QTest::newRow("parentheses kept") << "cocos(keeling)islands" << 672;
        QTest::newRow("lowercased") << "bangladesh" << 880;
        QTest::newRow("North American code") << "americansamoa" << 1684;
        QTest::newRow("zero") << "antarctica" << 0;
    }

    void callingCodeMapNormalisesNames()
    {
        QFETCH(QString, name);
        QFETCH(int, code);
        const QMap<QString, int> map = callingCodeMap();
        // The map has as many entries as the file has lines, so no two names collapse into the
        // same key after normalising.
        QCOMPARE(map.size(), 238);
        QVERIFY2(map.contains(name), qPrintable(name));
        QCOMPARE(map.value(name), code);
    }

    // The zone is read once per process, so each zone gets its own process.
    void localCallingCode_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<int>("code");
        // A zone inside a country gives that country's code. UTC gives -1 for no country, and the
        // New York zone also gives -1, which its row name ties to the blank in the name.
        QTest::newRow("Bangladesh") << "Asia/Dhaka" << 880;
        QTest::newRow("Japan") << "Asia/Tokyo" << 81;
        QTest::newRow("United States (name with a blank)") << "America/New_York" << -1;
        QTest::newRow("UTC (no country)") << "UTC" << -1;
    }

    void localCallingCode()
    {
        QFETCH(QString, zone);
        QFETCH(int, code);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TZ"), zone);
        child.setProcessEnvironment(env);
        // The child gets TZ only through its own environment, so this process's zone never changes
        // between rows.
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kCallingCodeArgument)});
        // A child that hangs fails the row after 60 seconds instead of blocking the run.
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        // The child prints one integer; trimmed() strips the newline that printf adds before the
        // text is parsed.
        QCOMPARE(child.readAllStandardOutput().trimmed().toInt(), code);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Child mode applies only with exactly one argument equal to the marker. The child registers
    // resources itself because initTestCase never runs in it, prints the code and exits 0. Any
    // other command line goes to QTest unchanged.
    if (argc == 2 && qstrcmp(argv[1], kCallingCodeArgument) == 0) {
        initCountryResources();
        printf("%d\n", localCallingCode());
        return 0;
    }
    TestCountryData test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_countrydata.moc"
