/*
 * Starts a dbus-daemon on a socket in the temporary directory, then fakeresolved with its system
 * bus pointed there and that directory as its argument. Faults are set by creating marker files
 * named "refuse-<word>" or "hang-<word>" in the same directory, and answerAll() deletes them.
 * Recorded calls are read back from resolved.calls there, one per line. start() must succeed
 * before the other methods mean anything.
 */
#include "standinresolved.h"

#include "unprivilegedcaller.h"

#include <QDir>
#include <QFile>

StandInResolved::StandInResolved() = default;

StandInResolved::~StandInResolved()
{
    // Both processes are stopped; the resolver is listed first, before its bus.
    for (QProcess *process : {&m_resolved, &m_bus}) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

QString StandInResolved::start()
{
    if (!m_dir.isValid())
        return QStringLiteral("no temporary folder");
    m_address = QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("bus"));
    m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                QStringLiteral("--nopidfile"), QStringLiteral("--address=") + m_address,
                                                QStringLiteral("--print-address")});
    // The printed address is the sign that the bus accepts connections; its stderr is added to the
    // message on failure.
    if (!m_bus.waitForStarted(5000) || !m_bus.waitForReadyRead(10000))
        return QStringLiteral("dbus-daemon did not start: ") + m_bus.errorString() + m_bus.readAllStandardError();
    m_resolved.setProcessEnvironment(environment());
    m_resolved.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_resolved.start(UnprivilegedCaller::binary(QStringLiteral("fakeresolved")), {m_dir.path()});
    if (!m_resolved.waitForStarted(5000))
        return QStringLiteral("fakeresolved did not start: ") + m_resolved.errorString();
    // This waits until a whole line is available or 10 s pass with no output.
    while (!m_resolved.canReadLine() && m_resolved.waitForReadyRead(10000)) {
    }
    // Anything but READY as the first line, including nothing at all, counts as failure.
    if (m_resolved.readLine().trimmed() != "READY")
        return QStringLiteral("fakeresolved did not take its name");
    return QString();
}

QProcessEnvironment StandInResolved::environment(QProcessEnvironment environment) const
{
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_address);
    return environment;
}

QStringList StandInResolved::calls() const
{
    QFile file(m_dir.filePath(QStringLiteral("resolved.calls")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // SkipEmptyParts drops the empty piece after the final newline.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool StandInResolved::refuse(const QString &word)
{
    return QFile(m_dir.filePath(QStringLiteral("refuse-") + word)).open(QIODevice::WriteOnly);
}

bool StandInResolved::hangOnce(const QString &word)
{
    return QFile(m_dir.filePath(QStringLiteral("hang-") + word)).open(QIODevice::WriteOnly);
}

bool StandInResolved::answerAll()
{
    const QStringList faults = QDir(m_dir.path()).entryList({QStringLiteral("refuse-*"), QStringLiteral("hang-*")});
    bool ok = true;
    for (const QString &fault : faults)
        ok = QFile::remove(m_dir.filePath(fault)) && ok;
    return ok;
}

bool StandInResolved::hangTaken(const QString &word) const
{
    // True once the hang marker is gone; this is also true for a word that was never set to hang.
    return !QFile::exists(m_dir.filePath(QStringLiteral("hang-") + word));
}
