/*
 * Finds this computer's brand and model for the login form. On Windows it runs wmic and parses the
 * table it prints. Elsewhere dmiDeviceTable builds a table with the same layout from DMI files, so
 * parseDeviceInfo serves both paths. The DMI folder is process-wide state that setDeviceInfoFolder
 * replaces.
 */
#include "deviceinfo.h"

#include "bytetext.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>

namespace {

const QString kUnknown = QStringLiteral("Unknown");

// Because the static lives inside a function, the default folder exists before first use, and
// setDeviceInfoFolder writes through the returned reference.
QString &folderOverride()
{
    static QString folder = QStringLiteral("/sys/class/dmi/id/");
    return folder;
}

// A missing or unreadable file gives an empty text. simplified() drops the trailing newline and
// collapses inner blanks.
QString readDmiValue(const QString &folder, const QString &name)
{
    QFile file(QDir(folder).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll()).simplified();
}

} // namespace

QString deviceInfoFolder()
{
    return folderOverride();
}

void setDeviceInfoFolder(const QString &folder)
{
    folderOverride() = folder;
}

DeviceInfo parseDeviceInfo(const QByteArray &output)
{
    DeviceInfo info(kUnknown, kUnknown);
    int lineNumber = 0;
    const QStringList lines = textUpToZero(output).split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        ++lineNumber;
        if (lineNumber == 2)
            info.second = line;
        // wmic pads its columns with blanks; the brand is the first word and the
        // model the last two words of the data line.
        const QStringList parts = line.split(QLatin1Char(' '));
        // Every line with at least two blank-separated parts overwrites both fields, so the last
        // such line wins. A one-word data line is kept whole as the model.
        if (parts.size() >= 2) {
            info.first = parts.first();
            info.second = parts.at(parts.size() - 2) + QLatin1Char(' ') + parts.last();
        }
        qDebug().noquote() << line;
    }
    return info;
}

QByteArray dmiDeviceTable(const QString &folder)
{
    const QString vendor = readDmiValue(folder, QStringLiteral("sys_vendor"));
    const QString product = readDmiValue(folder, QStringLiteral("product_name"));
    // If both files are missing, the table is empty and readDeviceInfo keeps ("Unknown",
    // "Unknown").
    if (vendor.isEmpty() && product.isEmpty())
        return QByteArray();

    // Laid out as wmic lays out its table: each column as wide as its widest
    // entry plus two blanks.
    const QString manufacturerHeader = QStringLiteral("Manufacturer");
    const QString modelHeader = QStringLiteral("Model");
    // For example, "LENOVO" under "Manufacturer" gives a width of 12 + 2 = 14, and "ThinkPad X1"
    // under "Model" gives 11 + 2 = 13.
    const int firstWidth = qMax(manufacturerHeader.size(), vendor.size()) + 2;
    const int secondWidth = qMax(modelHeader.size(), product.size()) + 2;
    const QString table = manufacturerHeader.leftJustified(firstWidth) + modelHeader.leftJustified(secondWidth)
        + QStringLiteral("\r\n") + vendor.leftJustified(firstWidth) + product.leftJustified(secondWidth)
        + QStringLiteral("\r\n");
    return table.toUtf8();
}

DeviceInfo readDeviceInfo()
{
    DeviceInfo info(kUnknown, kUnknown);
#ifdef Q_OS_WIN
    QProcess wmic;
    wmic.start(QStringLiteral("wmic"),
               {QStringLiteral("computersystem"), QStringLiteral("get"), QStringLiteral("manufacturer,model")});
    // Waits at most 30 seconds. A run that fails or does not finish leaves the unknown pair in
    // place.
    wmic.waitForFinished(30000);
    if (wmic.exitStatus() != QProcess::NormalExit || wmic.exitCode() != 0)
        qDebug() << "Failed to execute the 'wmic' command.";
    else
        info = parseDeviceInfo(wmic.readAllStandardOutput());
    // A run that outlasted the wait is killed and waited for before the QProcess goes out of
    // scope.
    if (wmic.state() != QProcess::NotRunning) {
        wmic.kill();
        wmic.waitForFinished();
    }
#else
    const QByteArray table = dmiDeviceTable(deviceInfoFolder());
    if (!table.isEmpty())
        info = parseDeviceInfo(table);
#endif
    qDebug() << info;
    return info;
}
