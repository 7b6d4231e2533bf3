#include "servicelog.h"

namespace {

// Keys seen within a window are few; forgetting old ones keeps a caller that
// cycles keys from growing the table.
constexpr int kMaxKeys = 1024;

} // namespace

namespace ServiceLog {

QString escaped(const QString &callerText)
{
    QString out;
    out.reserve(callerText.size());
    for (const QChar c : callerText) {
        const ushort u = c.unicode();
        if (u == '\\')
            out += QLatin1String("\\\\");
        else if (u < 0x20 || (u >= 0x7f && u < 0xa0))
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else if (u == 0x2028 || u == 0x2029)
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace ServiceLog

LogThrottle::LogThrottle(qint64 windowMs)
    : m_windowMs(windowMs)
{
    m_clock.start();
}

bool LogThrottle::allow(quint64 key, int *heldBack)
{
    const qint64 now = m_clock.elapsed();
    auto found = m_entries.find(key);
    if (found != m_entries.end() && now - found->loggedAt < m_windowMs) {
        ++found->heldBack;
        return false;
    }
    if (found == m_entries.end() && m_entries.size() >= kMaxKeys) {
        for (auto it = m_entries.begin(); it != m_entries.end();)
            it = now - it->loggedAt >= m_windowMs ? m_entries.erase(it) : std::next(it);
        if (m_entries.size() >= kMaxKeys)
            return false; // many keys at once: the window's first lines are enough
    }
    Entry &entry = m_entries[key];
    *heldBack = entry.heldBack;
    entry = Entry{now, 0};
    return true;
}

QString LogThrottle::note(int heldBack)
{
    return heldBack > 0 ? QStringLiteral(" (%1 more held back)").arg(heldBack) : QString();
}
