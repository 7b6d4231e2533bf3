/*
 * Drives a program under X by running xdotool, ImageMagick's import and tesseract as short child
 * processes, each through run() with DISPLAY set. findWindow() must succeed first: it stores the
 * main window's id and screen rectangle, which click() and read() use to turn form coordinates
 * into screen ones, and which otherWindow() uses to skip that window. poll() ties grab(), OCR and
 * an accept test into a retry loop that saves one numbered screenshot per check, and play()
 * strings those checks into QtTest steps.
 */
#include "desktopdriver.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

DesktopDriver::DesktopDriver(const QString &display, const QString &shotDir)
    : m_display(display)
    , m_shotDir(shotDir)
{
    QDir().mkpath(shotDir);
}

QByteArray DesktopDriver::run(const QString &program, const QStringList &args, int timeoutMs) const
{
    QProcess p;
    // The rest of the test's environment is kept; only DISPLAY is pointed at the driven display.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", m_display);
    p.setProcessEnvironment(env);
    p.start(program, args);
    // On timeout, or when the program cannot run, the child is killed and the empty result reaches
    // callers as no window ids, a zero rectangle or a null image.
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
    // Anchored and escaped so only the exact title matches, e.g. "Quorlin" but not "Quorlin
    // Setup".
    const QString pattern = "^" + QRegularExpression::escape(title) + "$";
    do {
        const QList<QByteArray> ids = run("xdotool", {"search", "--onlyvisible", "--name", pattern}).split('\n');
        for (const QByteArray &id : ids) {
            if (id.trimmed().isEmpty())
                continue;
            const QRect geometry = geometryOf(QString::fromLatin1(id.trimmed()));
            // Windows of one pixel or less in either direction, or whose geometry could not be
            // read, are passed over.
            if (geometry.width() > 1 && geometry.height() > 1) {
                m_windowId = QString::fromLatin1(id.trimmed());
                m_window = geometry;
                return true;
            }
        }
        // The do/while makes at least one search even with a zero timeout; retries come every 200
        // ms.
        QThread::msleep(200);
    } while (clock.elapsed() < timeoutMs);
    return false;
}

QRect DesktopDriver::geometryOf(const QString &windowId) const
{
    // --shell prints X=, Y=, WIDTH=, HEIGHT= lines.
    const QByteArray shell = run("xdotool", {"getwindowgeometry", "--shell", windowId});
    QMap<QByteArray, int> v;
    for (const QByteArray &line : shell.split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            v.insert(line.left(eq), line.mid(eq + 1).toInt());
    }
    // A missing key counts as 0, so unreadable output gives an empty rectangle that callers
    // reject.
    return QRect(v.value("X"), v.value("Y"), v.value("WIDTH"), v.value("HEIGHT"));
}

QRect DesktopDriver::otherWindow(qint64 pid) const
{
    const QList<QByteArray> ids = run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid)}).split('\n');
    for (const QByteArray &id : ids) {
        const QString windowId = QString::fromLatin1(id.trimmed());
        // Skips the main window so only a second window, such as a message box, is returned.
        if (windowId.isEmpty() || windowId == m_windowId)
            continue;
        const QRect geometry = geometryOf(windowId);
        // The size bound leaves out small windows such as a tray icon; the first window over 100
        // by 50 wins.
        if (geometry.width() > 100 && geometry.height() > 50)
            return geometry;
    }
    return {};
}

bool DesktopDriver::poll(const std::function<QString(const QImage &)> &readShot, const QString &label,
                         const std::function<bool(const QString &)> &accept, int timeoutMs, QString *last)
{
    QElapsedTimer clock;
    clock.start();
    QImage shot;
    bool ok = false;
    do {
        shot = grab();
        *last = readShot(shot);
        ok = accept(*last);
        // Sleeps 300 ms only after a miss, so a pass returns at once.
        if (!ok)
            QThread::msleep(300);
    } while (!ok && clock.elapsed() < timeoutMs);
    // Only the last screenshot is kept, its label marked "-timeout" when accept never passed.
    save(shot, ok ? label : label + "-timeout");
    return ok;
}

bool DesktopDriver::waitFor(const QRect &formRect, const QString &label,
                            const std::function<bool(const QString &)> &accept, int timeoutMs, QString *last)
{
    return poll([&](const QImage &shot) { return read(shot, formRect); }, label, accept, timeoutMs, last);
}

bool DesktopDriver::waitForWindow(qint64 pid, const QString &label,
                                  const std::function<bool(const QString &)> &accept, int timeoutMs, QString *last)
{
    return poll(
        [&](const QImage &shot) {
            const QRect box = otherWindow(pid);
            // With no second window yet, empty text goes to accept, which shows() rejects for any
            // non-empty expected text, so polling goes on.
            return box.isNull() ? QString() : readBlock(shot, box);
        },
        label, accept, timeoutMs, last);
}

QSize DesktopDriver::screenSize() const
{
    const QList<QByteArray> wh = run("xdotool", {"getdisplaygeometry"}).trimmed().split(' ');
    // xdotool prints "WIDTH HEIGHT", e.g. "1920 1080"; any other shape gives an invalid QSize.
    return wh.size() == 2 ? QSize(wh[0].toInt(), wh[1].toInt()) : QSize();
}

void DesktopDriver::click(QPoint formPoint, int button)
{
    // Before findWindow() succeeds m_window is null, so the point is used as a screen point
    // unchanged.
    clickScreen(m_window.topLeft() + formPoint, button);
}

void DesktopDriver::clickScreen(QPoint p, int button)
{
    run("xdotool", {"mousemove", "--sync", QString::number(p.x()), QString::number(p.y()), "click",
                    QString::number(button)});
}

void DesktopDriver::type(const QString &text)
{
    // 40 ms between keystrokes; "--" stops text beginning with '-' from being taken as an option.
    run("xdotool", {"type", "--delay", "40", "--", text});
}

void DesktopDriver::key(const QString &keys)
{
    QStringList args{"key", "--delay", "100"};
    // Each blank-separated name becomes its own argument, e.g. "Down Return" presses Down, then
    // Return.
    args += keys.split(' ', Qt::SkipEmptyParts);
    run("xdotool", args);
}

QImage DesktopDriver::grab() const
{
    // The whole root window as PNG on stdout; a failed capture yields a null image.
    return QImage::fromData(run("import", {"-window", "root", "png:-"}), "PNG");
}

void DesktopDriver::save(const QImage &shot, const QString &label)
{
    // Two-digit counter before the label, e.g. the third save, labelled "home", is
    // <shotDir>/03-home.png, so files sort in order of capture.
    shot.save(QStringLiteral("%1/%2-%3.png").arg(m_shotDir).arg(++m_shots, 2, 10, QLatin1Char('0')).arg(label));
}

QString DesktopDriver::read(const QImage &shot, const QRect &formRect) const
{
    // The form rectangle is shifted by the window's top-left into screen coordinates before
    // cropping.
    return ocr(shot.copy(formRect.translated(m_window.topLeft())), "7"); // one line
}

QString DesktopDriver::readBlock(const QImage &shot, const QRect &screenRect) const
{
    return ocr(shot.copy(screenRect), "6"); // a block of lines
}

QString DesktopDriver::ocr(QImage part, const QString &layout) const
{
    part = part.convertToFormat(QImage::Format_Grayscale8);
    // A null image, e.g. from a failed grab, reads as empty text.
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
    // A mean below 128 means light text on a dark ground, so the stretched values are inverted.
    const bool invert = sum / qMax(1, part.width() * part.height()) < 128;
    for (int y = 0; y < part.height(); ++y) {
        uchar *row = part.scanLine(y);
        for (int x = 0; x < part.width(); ++x) {
            // Linear stretch of [lo, hi] onto [0, 255]: with lo 40 and hi 200, a pixel of 120
            // becomes 80*255/160 = 127; a flat crop turns all white.
            int v = hi > lo ? (row[x] - lo) * 255 / (hi - lo) : 255;
            row[x] = uchar(invert ? 255 - v : v);
        }
    }
    part = part.scaled(part.size() * 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    QTemporaryDir scratch;
    const QString file = scratch.filePath("part.png");
    part.save(file);
    QProcess tesseract;
    // Output "-" sends the recognised text to stdout; --psm takes the page layout passed in.
    tesseract.start("tesseract", {file, "-", "--psm", layout});
    // A tesseract that hangs or cannot start gives empty text.
    if (!tesseract.waitForFinished(30000))
        return {};
    // simplified() folds line breaks and runs of blanks into single spaces.
    return QString::fromUtf8(tesseract.readAllStandardOutput()).simplified();
}

QString squeezed(const QString &text)
{
    QString out;
    // e.g. "VPN Connected" becomes "vpnconnected".
    for (const QChar c : text) {
        if (!c.isSpace())
            out += c.toLower();
    }
    return out;
}

Accept shows(const QString &expected)
{
    return [expected](const QString &seen) { return squeezed(seen).contains(squeezed(expected)); };
}

Accept showsOnly(const QString &expected, const QStringList &notWith)
{
    return [expected, notWith](const QString &seen) {
        const QString s = squeezed(seen);
        if (!s.contains(squeezed(expected)))
            return false;
        // e.g. "Not Connected" squeezes to "notconnected": it holds "connected" but also "not", so
        // showsOnly("Connected", {"Not"}) rejects it.
        for (const QString &n : notWith) {
            if (s.contains(squeezed(n)))
                return false;
        }
        return true;
    };
}

void play(DesktopDriver &driver, const QVector<Step> &steps)
{
    for (const Step &step : steps) {
        // A null click point means no click; an empty type means no typing.
        if (!step.click.isNull())
            driver.click(step.click);
        if (!step.type.isEmpty())
            driver.type(step.type);
        // Steps with an invalid see rectangle only act and are neither checked nor screenshotted.
        if (!step.see.isValid())
            continue;
        QString seen;
        // QVERIFY2 returns from play on failure, so the later steps are not played.
        QVERIFY2(driver.waitFor(step.see, step.label, step.accept, step.timeoutMs, &seen),
                 qPrintable(QStringLiteral("%1: the screen shows \"%2\"").arg(step.label, seen)));
    }
}
