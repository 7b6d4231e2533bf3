/*
 * Tests both device-info sources. parseDeviceInfo reads wmic-style table output, and
 * readDeviceInfo reads a folder holding sys_vendor and product_name files. Both return a brand and
 * model pair that falls back to "Unknown".
 */
#include "deviceinfo.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestDeviceInfo : public QObject
{
    Q_OBJECT

private slots:
    void parsesWmicTable_data();
    void parsesWmicTable();
    void readsDmiFolder_data();
    void readsDmiFolder();
};

void TestDeviceInfo::parsesWmicTable_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("brand");
    QTest::addColumn<QString>("model");

    // Columns split at two blanks. The brand is the first word of the manufacturer ("Dell Inc."
    // gives "Dell"); the model keeps its inner blank.
    QTest::newRow("dell two blanks apart")
        << QByteArray("Manufacturer  Model\nDell Inc.  Latitude 7490\n") << "Dell" << "Latitude 7490";
    // Trailing padding and CR CR LF line ends are stripped before splitting.
    QTest::newRow("wmic padding and CR CR LF")
        << QByteArray("Manufacturer  Model          \r\r\nDell Inc.     Latitude 7490  \r\r\n\r\r\n")
        << "Dell" << "Latitude 7490";
    // The part before a lone model word is empty, so the model keeps one leading blank.
    QTest::newRow("single-word model after a run of blanks")
        << QByteArray("Manufacturer  Model   \r\nLENOVO        20HRS0  \r\n") << "LENOVO" << " 20HRS0";
    // With no data line, the header line itself is parsed, so its own words become brand and
    // model.
    QTest::newRow("header only") << QByteArray("Manufacturer  Model  \r\n") << "Manufacturer" << " Model";
    QTest::newRow("empty output") << QByteArray() << "Unknown" << "Unknown";
    QTest::newRow("blank lines only") << QByteArray("\r\n  \r\n\n") << "Unknown" << "Unknown";
    // A line with no column split leaves the brand "Unknown" and the whole line as model.
    QTest::newRow("one word per line")
        << QByteArray("Manufacturer\r\nQEMU\r\n") << "Unknown" << "QEMU";
    // Parsing stops at the zero byte, so the HP line after it is never read.
    QTest::newRow("cut at a zero byte")
        << QByteArray("Manufacturer  Model\r\nDell Inc.  Latitude 7490\r\n") + '\0'
               + QByteArray("HP Inc.  Elite Book\r\n")
        << "Dell" << "Latitude 7490";
    QTest::newRow("UTF-8 brand")
        << QByteArray("Manufacturer  Model\r\nGigabyte\xe2\x84\xa2 Co.  Aero 15\r\n")
        << QString::fromUtf8("Gigabyte\xe2\x84\xa2") << "Aero 15";
}

void TestDeviceInfo::parsesWmicTable()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, brand);
    QFETCH(QString, model);

    const DeviceInfo info = parseDeviceInfo(output);
    QCOMPARE(info.first, brand);
    QCOMPARE(info.second, model);
}

void TestDeviceInfo::readsDmiFolder_data()
{
    QTest::addColumn<QByteArray>("vendor");
    QTest::addColumn<QByteArray>("product");
    QTest::addColumn<QString>("brand");
    QTest::addColumn<QString>("model");

    // An empty byte array means the file is missing.
    QTest::newRow("dell") << QByteArray("Dell Inc.\n") << QByteArray("Latitude 7490\n") << "Dell"
                          << "Latitude 7490";
    // Only the vendor's first word is kept, while the product name stays whole.
    QTest::newRow("long vendor name") << QByteArray("Micro-Star International Co., Ltd.\n")
                                      << QByteArray("MS-7C02 Board\n") << "Micro-Star" << "MS-7C02 Board";
    QTest::newRow("no DMI data") << QByteArray() << QByteArray() << "Unknown" << "Unknown";
}

void TestDeviceInfo::readsDmiFolder()
{
    QFETCH(QByteArray, vendor);
    QFETCH(QByteArray, product);
    QFETCH(QString, brand);
    QFETCH(QString, model);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QList<QPair<QString, QByteArray>> files = {{"sys_vendor", vendor}, {"product_name", product}};
    for (const auto &file : files) {
        // An empty value leaves the file unwritten, so the reader sees it as missing.
        if (file.second.isEmpty())
            continue;
        QFile out(dir.filePath(file.first));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file.second);
    }

    // The previous folder is restored after the read so other tests keep their folder setting.
    const QString previous = deviceInfoFolder();
    setDeviceInfoFolder(dir.path());
    const DeviceInfo info = readDeviceInfo();
    setDeviceInfoFolder(previous);

    QCOMPARE(info.first, brand);
    QCOMPARE(info.second, model);
}

QTEST_GUILESS_MAIN(TestDeviceInfo)
#include "tst_deviceinfo.moc"
