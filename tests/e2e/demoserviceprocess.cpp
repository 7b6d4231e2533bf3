/*
 * Runs the demo service as a child process, treats the appearance of its KEY=VALUE file in a
 * private temporary folder as readiness, and keeps the parsed variables for the test. Only after
 * start() returns true do environment() and exportEnvironment() carry values. Merged output builds
 * up through output(), which start() also quotes on failure, and the destructor stops the child.
 */
#include "demoserviceprocess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>

void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    // Up to ten seconds for a graceful end, then a forced kill with five more.
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

DemoServiceProcess::~DemoServiceProcess()
{
    stopProcess(m_process);
}

bool DemoServiceProcess::start(int timeoutMs)
{
    const QString envFile = m_dir.filePath("service.env");
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Tests and programs land side by side in build/bin.
    m_process.start(QCoreApplication::applicationDirPath() + "/demo_service", {"--env-file", envFile});
    QDeadlineTimer deadline(timeoutMs);
    // waitForReadyRead doubles as a 100 ms pause; a dead child or an expired deadline fails at
    // once.
    while (!QFile::exists(envFile)) {
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning) {
            m_error = QStringLiteral("demo service did not come up: ") + QString::fromLocal8Bit(output());
            return false;
        }
        m_process.waitForReadyRead(100);
    }
    QFile file(envFile);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("cannot read ") + envFile;
        return false;
    }
    for (const QByteArray &line : file.readAll().split('\n')) {
        const int eq = line.indexOf('=');
        // Lines without '=' or starting with it are skipped; a repeated key keeps its last value.
        if (eq > 0)
            m_environment.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return !m_environment.isEmpty();
}

void DemoServiceProcess::exportEnvironment() const
{
    for (const QString &key : m_environment.keys())
        qputenv(key.toUtf8().constData(), m_environment.value(key).toUtf8());
}

QByteArray DemoServiceProcess::output()
{
    // Tests may poll without running an event loop: pick up what is waiting.
    while (m_process.waitForReadyRead(0)) {
    }
    m_output += m_process.readAll();
    return m_output;
}
