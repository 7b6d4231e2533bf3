/*
 * Sends every Qt log message into a static list for as long as one capture object lives, then puts
 * back the handler that was installed before it. The list is shared, so each new capture clears
 * whatever the previous one gathered.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects every log message while it lives (one at a time).
class LogCapture
{
public:
    LogCapture() : m_previous(qInstallMessageHandler(&LogCapture::collect)) { s_messages.clear(); }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList messages() const { return s_messages; }
    QString text() const { return s_messages.join(QLatin1Char('\n')); }

private:
    static void collect(QtMsgType, const QMessageLogContext &, const QString &text) { s_messages << text; }
    static inline QStringList s_messages;
    QtMessageHandler m_previous;
};
