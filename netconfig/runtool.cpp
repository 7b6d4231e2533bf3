#include "runtool.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

namespace netconfig {

QString ipProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("ip"),
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                           QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
}

void runTool(QObject *context, const QString &program, const QStringList &arguments, ToolDone done,
             int timeoutMs)
{
    auto *process = new QProcess(context);
    auto *deadline = new QTimer(process);
    // Called once, whichever comes first: the end, a failed start, the deadline.
    auto pending = std::make_shared<ToolDone>(std::move(done));
    auto report = [pending, deadline](bool ok, const QString &output) {
        deadline->stop();
        if (!*pending)
            return;
        const ToolDone call = std::move(*pending);
        *pending = nullptr;
        call(ok, output);
    };
    // The context goes first, then the process with it: QProcess's destructor
    // waits for the kill and reports the end, which must not reach a
    // half-destroyed owner.
    QObject::connect(context, &QObject::destroyed, process, [pending] { *pending = nullptr; });
    process->setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process,
                     [process, report](int code, QProcess::ExitStatus status) {
                         process->deleteLater();
                         report(status == QProcess::NormalExit && code == 0,
                                QString::fromLocal8Bit(process->readAll()).trimmed());
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, report](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        report(false, process->errorString());
    });
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, process, [process, report, timeoutMs] {
        // A hung tool must not hold up the tunnel: it counts as failed now and
        // is reaped once the kill has taken.
        process->kill();
        report(false, QStringLiteral("no answer within %1 ms").arg(timeoutMs));
    });
    deadline->start(timeoutMs);
    process->start(program, arguments, QIODevice::ReadOnly);
}

} // namespace netconfig
