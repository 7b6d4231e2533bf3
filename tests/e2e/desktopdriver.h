#pragma once

// Drives a real program on an X display the way a person does: finds its
// window, clicks at form coordinates, types, and reads back what the screen
// shows (screenshots read with OCR). Each checked step leaves a screenshot in
// a folder, so a failed run can be looked at.

#include <QElapsedTimer>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>

#include <functional>

class DesktopDriver
{
public:
    DesktopDriver(const QString &display, const QString &shotDir);

    // Waits for a visible window with exactly this title and remembers its
    // position; the form coordinates below are relative to it.
    bool findWindow(const QString &title, int timeoutMs);
    QRect windowGeometry() const { return m_window; }
    QSize screenSize() const;

    void click(QPoint formPoint, int button = 1);
    void clickScreen(QPoint screenPoint, int button = 1);
    void type(const QString &text);
    void key(const QString &keys); // xdotool key names, e.g. "Down Return"

    // The whole screen now; save() keeps it as <n>-<label>.png.
    QImage grab() const;
    void save(const QImage &shot, const QString &label);
    // The text shown in a form rectangle of a screenshot.
    QString read(const QImage &shot, const QRect &formRect) const;
    // A visible window of process `pid` other than the one found above, larger
    // than a tray icon (a message box), in screen coordinates; null if none.
    QRect otherWindow(qint64 pid) const;
    // All text of a screen rectangle, read as a block of lines.
    QString readBlock(const QImage &shot, const QRect &screenRect) const;


    // Polls the screen until `accept` takes the text read in formRect, or the
    // time is up; keeps the last screenshot under `label` either way and
    // leaves the last text read in *last.
    bool waitFor(const QRect &formRect, const QString &label, const std::function<bool(const QString &)> &accept,
                 int timeoutMs, QString *last);
    // The same for a window of process `pid` other than the main one (a
    // message box), read whole.
    bool waitForWindow(qint64 pid, const QString &label, const std::function<bool(const QString &)> &accept,
                       int timeoutMs, QString *last);

private:
    bool poll(const std::function<QString(const QImage &)> &readShot, const QString &label,
              const std::function<bool(const QString &)> &accept, int timeoutMs, QString *last);
    QString ocr(QImage part, const QString &layout) const;
    QRect geometryOf(const QString &windowId) const;
    QByteArray run(const QString &program, const QStringList &args, int timeoutMs = 30000) const;

    QString m_display;
    QString m_shotDir;
    QString m_windowId;
    QRect m_window;
    int m_shots = 0;
};

// OCR turns blanks and a few letters loosely: compare texts without blanks, case-blind.
QString squeezed(const QString &text);

using Accept = std::function<bool(const QString &)>;
// The text holds `expected` (blanks and case aside).
Accept shows(const QString &expected);
// ... and none of `notWith`: "Connected" alone, not "Not Connected" or "Connecting".
Accept showsOnly(const QString &expected, const QStringList &notWith);

constexpr int kScreenMs = 30000; // a page change or a backend answer
constexpr int kTunnelMs = 90000; // a tunnel up or down, the address after it

// One user action and what the screen shows after it: click (if set), type
// (if set), then wait until the text read in `see` passes `accept`.
struct Step
{
    QPoint click;
    QString type;
    QRect see;
    QString label;
    Accept accept;
    int timeoutMs = kScreenMs;
};

// Plays the steps in a QtTest function; fails it at the first step whose
// text does not come, naming the step and what the screen showed.
void play(DesktopDriver &driver, const QVector<Step> &steps);
