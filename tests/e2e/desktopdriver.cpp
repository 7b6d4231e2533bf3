#include "desktopdriver.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

DesktopDriver::DesktopDriver(const QString &display, const QString &shotDir)
    : m_display(display)
    , m_shotDir(shotDir)
{
    QDir().mkpath(shotDir);
}

QByteArray DesktopDriver::run(const QString &program, const QStringList &args, int timeoutMs) const
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", m_display);
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return p.readAllStandardOutput();
}

bool DesktopDriver::findWindow(const QString &title, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    const QString pattern = "^" + QRegularExpression::escape(title) + "$";
    do {
        const QList<QByteArray> ids = run("xdotool", {"search", "--onlyvisible", "--name", pattern}).split('\n');
        for (const QByteArray &id : ids) {
            if (id.trimmed().isEmpty())
                continue;
            // --shell prints X=, Y=, WIDTH=, HEIGHT= lines.
            const QByteArray shell = run("xdotool", {"getwindowgeometry", "--shell", QString::fromLatin1(id.trimmed())});
            QMap<QByteArray, int> v;
            for (const QByteArray &line : shell.split('\n')) {
                const int eq = line.indexOf('=');
                if (eq > 0)
                    v.insert(line.left(eq), line.mid(eq + 1).toInt());
            }
            if (v.value("WIDTH") > 1 && v.value("HEIGHT") > 1) {
                m_windowId = QString::fromLatin1(id.trimmed());
                m_window = QRect(v.value("X"), v.value("Y"), v.value("WIDTH"), v.value("HEIGHT"));
                return true;
            }
        }
        QThread::msleep(200);
    } while (clock.elapsed() < timeoutMs);
    return false;
}

QSize DesktopDriver::screenSize() const
{
    const QList<QByteArray> wh = run("xdotool", {"getdisplaygeometry"}).trimmed().split(' ');
    return wh.size() == 2 ? QSize(wh[0].toInt(), wh[1].toInt()) : QSize();
}

void DesktopDriver::click(QPoint formPoint, int button)
{
    clickScreen(m_window.topLeft() + formPoint, button);
}

void DesktopDriver::clickScreen(QPoint p, int button)
{
    run("xdotool", {"mousemove", "--sync", QString::number(p.x()), QString::number(p.y()), "click",
                    QString::number(button)});
}

void DesktopDriver::type(const QString &text)
{
    run("xdotool", {"type", "--delay", "40", "--", text});
}

void DesktopDriver::key(const QString &keys)
{
    QStringList args{"key", "--delay", "100"};
    args += keys.split(' ', Qt::SkipEmptyParts);
    run("xdotool", args);
}

QImage DesktopDriver::grab() const
{
    return QImage::fromData(run("import", {"-window", "root", "png:-"}), "PNG");
}

void DesktopDriver::save(const QImage &shot, const QString &label)
{
    shot.save(QStringLiteral("%1/%2-%3.png").arg(m_shotDir).arg(++m_shots, 2, 10, QLatin1Char('0')).arg(label));
}

QString DesktopDriver::read(const QImage &shot, const QRect &formRect) const
{
    QImage part = shot.copy(formRect.translated(m_window.topLeft())).convertToFormat(QImage::Format_Grayscale8);
    if (part.isNull())
        return {};
    // Stretch to full contrast, dark text on light ground, four times larger:
    // what the OCR reads best from small interface text.
    int lo = 255, hi = 0;
    qint64 sum = 0;
    for (int y = 0; y < part.height(); ++y) {
        const uchar *row = part.constScanLine(y);
        for (int x = 0; x < part.width(); ++x) {
            lo = qMin<int>(lo, row[x]);
            hi = qMax<int>(hi, row[x]);
            sum += row[x];
        }
    }
    const bool invert = sum / qMax(1, part.width() * part.height()) < 128;
    for (int y = 0; y < part.height(); ++y) {
        uchar *row = part.scanLine(y);
        for (int x = 0; x < part.width(); ++x) {
            int v = hi > lo ? (row[x] - lo) * 255 / (hi - lo) : 255;
            row[x] = uchar(invert ? 255 - v : v);
        }
    }
    part = part.scaled(part.size() * 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    QTemporaryDir scratch;
    const QString file = scratch.filePath("part.png");
    part.save(file);
    QProcess ocr;
    ocr.start("tesseract", {file, "-", "--psm", "7"});
    if (!ocr.waitForFinished(30000))
        return {};
    return QString::fromUtf8(ocr.readAllStandardOutput()).simplified();
}

QString squeezed(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if (!c.isSpace())
            out += c.toLower();
    }
    return out;
}
