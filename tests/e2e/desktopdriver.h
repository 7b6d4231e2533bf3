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

    // Polls the screen until `accept` takes the text read in formRect, or the
    // time is up; keeps the last screenshot under `label` either way and
    // leaves the last text read in *last.
    template<typename Pred>
    bool waitFor(const QRect &formRect, const QString &label, Pred accept, int timeoutMs, QString *last)
    {
        QElapsedTimer clock;
        clock.start();
        QImage shot;
        bool ok = false;
        do {
            shot = grab();
            *last = read(shot, formRect);
            ok = accept(*last);
            if (!ok)
                QThread::msleep(300);
        } while (!ok && clock.elapsed() < timeoutMs);
        save(shot, ok ? label : label + "-timeout");
        return ok;
    }

private:
    QByteArray run(const QString &program, const QStringList &args, int timeoutMs = 30000) const;

    QString m_display;
    QString m_shotDir;
    QString m_windowId;
    QRect m_window;
    int m_shots = 0;
};

// OCR turns blanks and a few letters loosely: compare texts without blanks, case-blind.
QString squeezed(const QString &text);
