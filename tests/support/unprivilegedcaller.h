#pragma once

// A program beside the test executable, run as an unprivileged user (setpriv
// with ids of the test's own; no users or groups are added). Its stdout is one
// event a line; stderr goes to the test's.

#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class UnprivilegedCaller
{
public:
    UnprivilegedCaller(uint uid, const QList<uint> &groups, const QString &program, const QStringList &arguments,
                       const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    ~UnprivilegedCaller(); // kills it

    UnprivilegedCaller(const UnprivilegedCaller &) = delete;
    UnprivilegedCaller &operator=(const UnprivilegedCaller &) = delete;

    // The path of a program beside the running executable.
    static QString binary(const QString &name);

    // Waits for an event line starting with `prefix`; returns it, or "".
    QString waitFor(const QString &prefix, int timeoutMs = 30000);
    void write(const QByteArray &command) { m_process.write(command); }
    bool waitForEnd(int timeoutMs = 10000) { return m_process.waitForFinished(timeoutMs); }
    void kill();
    // Every event line read so far, for failure messages.
    QString seen() const { return m_seen.join(QLatin1String(" | ")); }
    // A whole line read so far (by waitFor).
    bool saw(const QString &line) const { return m_seen.contains(line); }

private:
    QProcess m_process;
    QStringList m_seen;
};
