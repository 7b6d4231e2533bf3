#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QString>

namespace ServiceLog {

// Text a caller chose (a path), fit for one log line: control characters,
// line and paragraph separators, the bidirectional controls (which reorder
// what a reader sees) and the backslash are written as escapes, so no caller
// can start a line of its own in the service's log or disguise one. Past
// kMaxLoggedChars only that prefix is kept, with the text's length: no caller
// can make one line large.
constexpr int kMaxLoggedChars = 200;
QString escaped(const QString &callerText);

} // namespace ServiceLog

// Lets through `linesPerWindow` log lines per key (a uid, a kind of error)
// and window; the next line that passes says how many were held back.
class LogThrottle
{
public:
    explicit LogThrottle(qint64 windowMs = 60000, int linesPerWindow = 1);

    // True when a line may be logged now; `heldBack` is then how many lines
    // of this key were not logged since the last one.
    bool allow(quint64 key, int *heldBack);
    // What a passed line adds about those held back ("" when none were).
    static QString note(int heldBack);

private:
    struct Entry
    {
        qint64 windowStart = 0;
        int logged = 0;
        int heldBack = 0;
    };
    qint64 m_windowMs;
    int m_linesPerWindow;
    QElapsedTimer m_clock;
    QHash<quint64, Entry> m_entries;
};
