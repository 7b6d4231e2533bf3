/*
 * Builds and tears down the desktop the end-to-end runs use: a private X socket folder and Xvfb, a
 * tray host, the demo service, an optional tunnel service, and one program at a time started
 * through setpriv as a chosen uid. start must succeed first, since launch relies on m_display and
 * on the service's environment. Failures return false and leave a reason in m_error. Afterwards
 * /proc is scanned for client OpenVPN processes.
 */
#include "demodesktop.h"

#include "networklab.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The directory of the running test executable, which also holds the programs it launches by bare
// name.
QString binDir()
{
    // Tests and programs land side by side in build/bin.
    return QCoreApplication::applicationDirPath();
}

} // namespace

DemoDesktop::DemoDesktop() = default;

// The program goes first and the display last, so nothing still running loses the display or the
// tray under it.
DemoDesktop::~DemoDesktop()
{
    if (m_program)
        stopProcess(*m_program);
    stopTunnelService();
    stopProcess(m_trayer);
    stopProcess(m_xvfb);
}

// Steps run in order and stop at the first failure. What already started is left for the
// destructor to stop, and the network snapshot is taken only after the service is up.
bool DemoDesktop::start()
{
    // Only the namespace's first process may take the steps below: they would
    // otherwise change the machine's own /tmp/.X11-unix.
    if (::getpid() != 1) {
        m_error = QStringLiteral("not inside a private namespace of its own");
        return false;
    }
    QStringList missing;
    // Each tool is looked up on PATH; all missing names are gathered, so a single message lists
    // every one.
    for (const char *tool : {"Xvfb", "trayer", "xdotool", "import", "tesseract", "setpriv"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            missing << QString::fromLatin1(tool);
    }
    if (!missing.isEmpty()) {
        m_error = QStringLiteral("missing (scripts/setup.sh installs them): ") + missing.join(QLatin1Char(' '));
        return false;
    }
    // The programs' users reach their own folders below it, nothing else.
    if (!m_home.isValid() || ::chmod(QFile::encodeName(m_home.path()).constData(), 0711) != 0) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    if (!startDisplay())
        return false;
    if (!m_service.start()) {
        m_error = m_service.errorString();
        return false;
    }
    m_networkAtStart = NetworkLab::clientState();
    return true;
}

bool DemoDesktop::startDisplay()
{
    // A display server in a private network namespace sees none of the
    // machine's displays and would take over the socket path of one of them:
    // give it a socket folder of its own, and no lock files in the shared /tmp.
    ::mkdir("/tmp/.X11-unix", 01777);
    // The mkdir result is ignored because the folder may already exist; the mount is what matters.
    // Its mode 1777 matches the usual shared socket folder.
    if (::mount("tmpfs", "/tmp/.X11-unix", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        m_error = QStringLiteral("cannot mount a private /tmp/.X11-unix");
        return false;
    }
    // Stdout must carry only the display number; stderr is kept apart for the failure message.
    m_xvfb.setProcessChannelMode(QProcess::SeparateChannels);
    m_xvfb.start("Xvfb", {"-displayfd", "1", "-nolock", "-nolisten", "tcp", "-screen", "0", "1280x800x24"});
    QDeadlineTimer deadline(30000);
    QByteArray number;
    // -displayfd 1 makes Xvfb write its chosen display number, followed by a newline, to stdout,
    // so reading stops at the first newline or after 30 s. qMax keeps the wait positive, because a
    // 0 or -1 would not wait as intended.
    while (!number.contains('\n') && !deadline.hasExpired()) {
        if (!m_xvfb.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        number += m_xvfb.readAllStandardOutput();
    }
    if (!number.contains('\n')) {
        m_error = QStringLiteral("Xvfb did not start: ") + QString::fromLocal8Bit(m_xvfb.readAllStandardError());
        return false;
    }
    // For example, output "99\n" gives ":99".
    m_display = ":" + QString::fromLatin1(number.trimmed());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", m_display);
    m_trayer.setProcessEnvironment(env);
    m_trayer.setStandardOutputFile(QProcess::nullDevice());
    m_trayer.setStandardErrorFile(QProcess::nullDevice());
    m_trayer.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                              "--SetDockType", "true", "--transparent", "false"});
    // This only confirms that trayer launched, not that it has docked.
    if (!m_trayer.waitForStarted(10000)) {
        m_error = QStringLiteral("trayer did not start");
        return false;
    }
    return true;
}

// command must hold at least the program name. Readiness means the path exists and is a socket;
// polling also ends early if the service exits, and the merged output is then included in the
// error.
bool DemoDesktop::startTunnelService(const QStringList &command, const QString &socket)
{
    m_tunnelServiceLog.clear();
    m_tunnelService.setProcessChannelMode(QProcess::MergedChannels);
    m_tunnelService.start(command.first(), command.mid(1));
    QDeadlineTimer deadline(15000);
    struct stat st = {};
    while (::stat(QFile::encodeName(socket).constData(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
        if (deadline.hasExpired() || m_tunnelService.state() == QProcess::NotRunning) {
            m_error = QStringLiteral("the tunnel service did not come up: ") + QString::fromLocal8Bit(tunnelServiceLog());
            return false;
        }
        // This waits up to 100 ms, so the loop polls rather than spins, and returns early when
        // output arrives.
        m_tunnelService.waitForReadyRead(100);
    }
    return true;
}

// Output buffered before the stop is collected first, and whatever is left after exit is appended,
// so the log keeps the service's last lines.
void DemoDesktop::stopTunnelService()
{
    tunnelServiceLog();
    stopProcess(m_tunnelService);
    m_tunnelServiceLog += m_tunnelService.readAll();
}

// A zero wait drains pending output without blocking. The log accumulates across calls, so each
// call returns everything seen so far.
QByteArray DemoDesktop::tunnelServiceLog()
{
    while (m_tunnelService.waitForReadyRead(0)) {
    }
    m_tunnelServiceLog += m_tunnelService.readAll();
    return m_tunnelServiceLog;
}

// Any previous contents are removed, so every launch starts as a fresh account. Each folder, the
// home itself included (the "" entry), is chowned to uid for both user and group; a failed chown
// returns an empty string.
QString DemoDesktop::homeFor(const QString &program, uint uid)
{
    // Settings of its own for each program run, as on a fresh account.
    const QString home = m_home.filePath(program);
    QDir(home).removeRecursively();
    for (const char *folder : {"", "/config", "/data", "/runtime", "/tmp"}) {
        const QByteArray path = QFile::encodeName(home + QLatin1String(folder));
        QDir().mkpath(QString::fromLocal8Bit(path));
        if (::chown(path.constData(), uid, uid) != 0)
            return QString();
    }
    // The runtime folder is made owner-only, as XDG_RUNTIME_DIR requires.
    QFile::setPermissions(home + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return home;
}

bool DemoDesktop::launch(const QString &program, const QString &logPath, const DesktopUser &user)
{
    const QString name = QFileInfo(program).fileName();
    const QString home = homeFor(name, user.uid);
    if (home.isEmpty()) {
        m_error = QStringLiteral("cannot make the folders of uid %1").arg(user.uid);
        return false;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM"); // ctest runs tests offscreen; the programs need the display
    env.insert("DISPLAY", m_display);
    // Inserted after the system environment, so the service's values win over any of the same
    // name.
    env.insert(m_service.environment());
    if (m_tunnelSocket.isEmpty())
        env.remove("MARVESSA_TUNNEL_SOCKET");
    else
        env.insert("MARVESSA_TUNNEL_SOCKET", m_tunnelSocket);
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_RUNTIME_DIR", home + "/runtime");
    env.insert("HOME", home);
    // Runtime and temporary folders of its own too: a lock file in the shared
    // /tmp, left by another namespace's run, would name a process id that
    // means something else in here.
    env.insert("TMPDIR", home + "/tmp");

    QStringList ids;
    for (uint gid : user.groups)
        ids << QString::number(gid);
    // For example, uid 1000 with groups {27, 100} runs "setpriv --reuid 1000 --regid 1000
    // --groups=27,100 -- <program>" after the prefix; with no groups, --clear-groups drops any
    // inherited from root.
    QStringList command = m_prefix;
    command << "setpriv" << "--reuid" << QString::number(user.uid) << "--regid" << QString::number(user.uid)
            << (ids.isEmpty() ? QStringLiteral("--clear-groups") : "--groups=" + ids.join(','))
            << "--" << (QFileInfo(program).isAbsolute() ? program : binDir() + "/" + program);

    // Each launch replaces the previous QProcess, so program() always refers to the latest one.
    m_program = std::make_unique<QProcess>();
    m_program->setProcessEnvironment(env);
    m_program->setProcessChannelMode(QProcess::MergedChannels);
    // With merged channels, both stdout and stderr go to logPath.
    m_program->setStandardOutputFile(logPath);
    m_program->start(command.first(), command.mid(1));
    if (!m_program->waitForStarted(10000)) {
        m_error = name + QStringLiteral(" did not start: ") + m_program->errorString();
        return false;
    }
    return true;
}

// Returns false when nothing was launched. A program still running at the timeout is stopped and
// also counts as false.
bool DemoDesktop::waitForProgramExit(int timeoutMs)
{
    if (!m_program)
        return false;
    const bool ended = m_program->waitForFinished(timeoutMs);
    if (!ended)
        stopProcess(*m_program);
    return ended && m_program->exitStatus() == QProcess::NormalExit && m_program->exitCode() == 0;
}

void DemoDesktop::stopProgram()
{
    if (m_program)
        stopProcess(*m_program);
}

void DemoDesktop::killProgram()
{
    if (!m_program)
        return;
    m_program->kill();
    // Waiting after the kill reaps the process, so its exit state is readable afterwards.
    m_program->waitForFinished(5000);
}

// Scans /proc for processes whose command name is exactly "openvpn", skipping direct children of
// the demo service and zombies.
QList<qint64> DemoDesktop::clientOpenVpnProcesses() const
{
    const qint64 server = m_service.processId();
    QList<qint64> found;
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "<pid> (<comm>) <state> <ppid> ..."
        const QByteArray text = stat.readAll();
        // The name is taken between the first '(' and the last ')', because the name itself may
        // contain spaces or parentheses.
        const int open = text.indexOf('('), close = text.lastIndexOf(')');
        if (open < 0 || close < open || text.mid(open + 1, close - open - 1) != "openvpn")
            continue;
        // After ") " come the state and the parent pid, for example "S 1" in "412 (openvpn) S 1
        // ...": state 'S', parent 1.
        const QList<QByteArray> rest = text.mid(close + 2).split(' ');
        const qint64 parent = rest.size() > 1 ? rest.at(1).toLongLong() : 0;
        const char state = rest.isEmpty() || rest.at(0).isEmpty() ? '?' : rest.at(0).at(0);
        // A zombie has already exited and counts as gone; the service's own child is its tunnel
        // server.
        if (parent != server && state != 'Z')
            found.append(pid);
    }
    return found;
}
