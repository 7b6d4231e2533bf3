/*
 * Starts a program from the test's own directory under setpriv with a chosen user id and group
 * list, then lets the test read its stdout line by line, waiting for event lines by prefix while
 * keeping every line it reads. Stderr is forwarded to the test's own; the destructor and kill()
 * end the child and wait up to five seconds.
 */
#include "unprivilegedcaller.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>

#include <csignal>

UnprivilegedCaller::UnprivilegedCaller(uint uid, const QList<uint> &groups, const QString &program,
                                       const QStringList &arguments, const QProcessEnvironment &environment)
{
    QStringList setpriv{QStringLiteral("--reuid"), QString::number(uid), QStringLiteral("--regid"),
                        QString::number(uid)};
    QStringList ids;
    for (uint gid : groups)
        ids << QString::number(gid);
    // No groups give --clear-groups, groups {27, 100} give --groups=27,100; the uid is also used
    // as the group id for --regid.
    setpriv << (ids.isEmpty() ? QStringLiteral("--clear-groups") : QStringLiteral("--groups=") + ids.join(','));
    setpriv << QStringLiteral("--") << binary(program) << arguments;
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStandardPaths::findExecutable(QStringLiteral("setpriv")), setpriv);
}

UnprivilegedCaller::~UnprivilegedCaller()
{
    m_process.kill();
    m_process.waitForFinished(5000);
}

QString UnprivilegedCaller::binary(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

QString UnprivilegedCaller::waitFor(const QString &prefix, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            m_seen << line;
            if (line.startsWith(prefix))
                return line;
        }
        // Gives up once the time is spent, or once the child has ended with no whole line left
        // buffered; the 50 ms wait keeps the timeout checked even when nothing arrives.
        if (timer.elapsed() > timeoutMs || (m_process.state() == QProcess::NotRunning && !m_process.canReadLine()))
            return QString();
        m_process.waitForReadyRead(50);
    }
}

void UnprivilegedCaller::kill()
{
    ::kill(pid_t(m_process.processId()), SIGKILL);
    m_process.waitForFinished(5000);
}
