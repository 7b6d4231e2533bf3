#include "runtool.h"

#include <QProcess>

namespace netconfig {

bool runTool(const QString &program, const QStringList &arguments, QString *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments, QIODevice::ReadOnly);
    const bool ok = process.waitForFinished(10000) &&
                    process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (output)
        *output = process.state() == QProcess::NotRunning
                      ? QString::fromLocal8Bit(process.readAll()).trimmed()
                      : process.errorString();
    return ok;
}

} // namespace netconfig
