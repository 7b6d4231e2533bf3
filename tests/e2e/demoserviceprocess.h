#pragma once

// The demo service program (build/bin/demo_service) run by a test: the
// programs' environment it announces, and what it printed.

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

// Asks a process to end, then kills it if it will not.
void stopProcess(QProcess &process);

class DemoServiceProcess
{
public:
    DemoServiceProcess() = default;
    ~DemoServiceProcess();

    // Starts it and waits until it is ready; false with errorString().
    bool start(int timeoutMs = 60000);
    QString errorString() const { return m_error; }
    // MARVESSA_FIRESTORE_URL and MARVESSA_PUBLIC_IP_URL pointing at it.
    QProcessEnvironment environment() const { return m_environment; }
    // Sets the announced variables in this process's own environment.
    void exportEnvironment() const;
    qint64 processId() const { return m_process.processId(); }
    QByteArray output();

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QProcessEnvironment m_environment;
    QByteArray m_output;
    QString m_error;
};
