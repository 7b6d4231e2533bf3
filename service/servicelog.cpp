/*
 * Makes caller text fit for one log line, and limits how many lines each key may log per time
 * window; LogThrottle keeps one entry per key in a hash of at most kMaxKeys entries.
 */
#include "servicelog.h"

namespace {

// Keys seen within a window are few; forgetting old ones keeps a caller that
// cycles keys from growing the table.
constexpr int kMaxKeys = 1024;

} // namespace

namespace ServiceLog {

QString escaped(const QString &callerText)
{
    // Truncation comes before escaping, so the result can be longer than kMaxLoggedChars: each
    // kept character may grow into a six-character escape. A 250-character text keeps 200
    // characters plus "... (250 characters)".
    const QStringRef kept = callerText.leftRef(kMaxLoggedChars);
    QString out;
    out.reserve(kept.size());
    for (const QChar c : kept) {
        const ushort u = c.unicode();
        if (u == '\\')
            out += QLatin1String("\\\\");
        else if (u < 0x20 || (u >= 0x7f && u < 0xa0))
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else if (u == 0x2028 || u == 0x2029 || (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069))
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    if (callerText.size() > kept.size())
        out += QStringLiteral("... (%1 characters)").arg(callerText.size());
    return out;
}

} // namespace ServiceLog

LogThrottle::LogThrottle(qint64 windowMs, int linesPerWindow)
    : m_windowMs(windowMs)
    , m_linesPerWindow(linesPerWindow)
{
    m_clock.start();
}

bool LogThrottle::allow(quint64 key, int *heldBack)
{
    const qint64 now = m_clock.elapsed();
    auto found = m_entries.find(key);
    // With one line per 60-second window: a line at 0 s passes, lines at 10 s and 20 s are held
    // back, and the line at 61 s starts a new window and reports 2.
    if (found != m_entries.end() && now - found->windowStart < m_windowMs && found->logged >= m_linesPerWindow) {
        ++found->heldBack;
        return false;
    }
    // A new key meets a full table: entries whose window has ended are dropped, and if none had
    // ended the line is refused without being counted anywhere.
    if (found == m_entries.end() && m_entries.size() >= kMaxKeys) {
        for (auto it = m_entries.begin(); it != m_entries.end();)
            it = now - it->windowStart >= m_windowMs ? m_entries.erase(it) : std::next(it);
        if (m_entries.size() >= kMaxKeys)
            return false; // many keys at once: the window's first lines are enough
    }
    Entry &entry = m_entries[key];
    // A new entry starts with windowStart 0, which the clock may not yet be a whole window past;
    // logged == 0 makes its window start now. The held-back count survives the reset.
    if (now - entry.windowStart >= m_windowMs || entry.logged == 0)
        entry = Entry{now, 0, entry.heldBack};
    *heldBack = entry.heldBack;
    entry.heldBack = 0;
    ++entry.logged;
    return true;
}

QString LogThrottle::note(int heldBack)
{
    return heldBack > 0 ? QStringLiteral(" (%1 more held back)").arg(heldBack) : QString();
}
