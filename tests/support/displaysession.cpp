/*
 * Runs a private X server and a tray panel as child processes of the test. start forks Xvfb with a
 * pipe as its stdout, reads the display number Xvfb writes there, sets DISPLAY, then forks trayer
 * on that display. waitForTray polls Qt until a tray appears or trayer exits. The destructor stops
 * trayer before Xvfb, each with SIGTERM and then SIGKILL after five seconds.
 */
#include "displaysession.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QSystemTrayIcon>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// fork + exec, the child dying with us. outFd, if >= 0, becomes the child's stdout.
pid_t spawn(const QList<QByteArray> &args, int outFd)
{
    QVector<char *> argv;
    for (const QByteArray &arg : args)
        argv << const_cast<char *>(arg.constData());
    argv << nullptr;
    // The parent's pid is taken before fork so the child can tell whether its parent died before
    // the death signal was armed.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent already exited between fork and prctl, the child was reparented and would
    // never receive SIGKILL, so it ends itself.
    if (::getppid() != parent)
        ::_exit(127);
    if (outFd >= 0)
        ::dup2(outFd, STDOUT_FILENO);
    // With outFd -1, stdout goes to /dev/null as well, so no child output reaches the test's
    // console.
    const int devnull = ::open("/dev/null", O_RDWR);
    if (outFd < 0)
        ::dup2(devnull, STDOUT_FILENO);
    ::dup2(devnull, STDERR_FILENO);
    ::dup2(devnull, STDIN_FILENO);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

} // namespace

DisplaySession::~DisplaySession()
{
    stop(m_trayer);
    stop(m_xvfb);
}

void DisplaySession::stop(pid_t &pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    QDeadlineTimer deadline(5000);
    // WNOHANG returns 0 while the child runs. Polling every 20 ms bounds the wait at 5 s before
    // SIGKILL and a blocking reap; zeroing pid makes a second stop return at once.
    while (::waitpid(pid, nullptr, WNOHANG) == 0) {
        if (deadline.hasExpired()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            break;
        }
        QThread::msleep(20);
    }
    pid = 0;
}

bool DisplaySession::start(int timeoutMs)
{
    int fds[2];
    if (::pipe(fds) != 0) {
        m_error = QStringLiteral("pipe failed");
        return false;
    }
    // Xvfb writes the display number it chose to the pipe once it accepts clients.
    m_xvfb = spawn({"Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, fds[1]);
    ::close(fds[1]);

    QByteArray number;
    QDeadlineTimer deadline(timeoutMs);
    // The number may arrive in pieces, so reading goes on until a newline. Each poll waits only
    // for the deadline's remaining time, so 30000 ms bounds the whole read. Because the parent
    // closed its write end, Xvfb exiting gives EOF and ends the loop.
    while (!number.contains('\n')) {
        pollfd pfd{fds[0], POLLIN, 0};
        const int ready = ::poll(&pfd, 1, int(qMax<qint64>(0, deadline.remainingTime())));
        if (ready <= 0)
            break;
        char buffer[32];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        number.append(buffer, int(got));
    }
    ::close(fds[0]);
    if (!number.contains('\n')) {
        m_error = QStringLiteral("Xvfb did not report a display");
        return false;
    }
    // For example "12\n" becomes ":12".
    m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    qputenv("DISPLAY", m_display.toLatin1());

    m_trayer = spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                      "--SetDockType", "true", "--transparent", "false"},
                     -1);
    if (m_trayer < 0) {
        m_error = QStringLiteral("trayer did not start");
        return false;
    }
    return true;
}

bool DisplaySession::waitForTray(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Any non-zero waitpid result is taken as trayer gone. The pid is zeroed so the destructor
        // does not signal a reaped process.
        const bool trayerGone = ::waitpid(m_trayer, nullptr, WNOHANG) != 0;
        if (trayerGone)
            m_trayer = 0;
        if (deadline.hasExpired() || trayerGone) {
            m_error = QStringLiteral("no system tray on ") + m_display;
            return false;
        }
        // qWait keeps the event loop running so Qt can notice the tray appearing.
        QTest::qWait(50);
    }
    return true;
}

QProcessEnvironment DisplaySession::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    return env;
}
