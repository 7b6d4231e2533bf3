#include "boundprocess.h"

#include <QCoreApplication>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

BoundProcess::BoundProcess(QObject *parent)
    : QProcess(parent)
    , m_parent(QCoreApplication::applicationPid())
{
}

void BoundProcess::setupChildProcess()
{
#ifdef Q_OS_LINUX
    // Runs in the child between fork and exec. The signal follows the
    // thread that forked, Qt's event loop thread, which lives as long as we do.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // We may have died before that took hold.
    if (::getppid() != pid_t(m_parent))
        ::_exit(127);
#endif
}
