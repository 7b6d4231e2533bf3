// Start-up of the real programs side by side with a bare Qt tray program, in one
// run on one virtual display with a tray host: the time from exec until the
// program's first top-level window is mapped, and its private memory (USS) a
// few seconds after start. Each start gets fresh settings, data, cache and
// runtime folders, and both backends point at a closed port on 127.0.0.1, so
// nothing leaves the machine and every start is a first start.
//
//   bench_startup [--runs N] [--settle-ms MS] ["name=[VAR=value ...] /path/to/program" ...]
//
// Without programs it runs quorlin and ondrellayer from its own folder. The bare
// program (bench_startup_bare beside it) is always the reference of the ratios;
// VAR=value words before a path go into that program's environment, for example
// "bare-nogl=QT_XCB_GL_INTEGRATION=none build/bin/bench_startup_bare".
#include "displaysession.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kPollMs = 2;

struct Program
{
    QString name;
    QString path;
    QStringList env; // VAR=value
    std::vector<double> windowMs;
    std::vector<double> ussMb;
    std::vector<double> dirtyMb;
    std::vector<double> rssMb;
    int failures = 0;
};

double nowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

struct Memory
{
    double uss = 0;   // Private_Clean + Private_Dirty
    double dirty = 0; // Private_Dirty alone: what no other process could share
    double rss = 0;
};

// In MB, from the kernel's totals over all mappings of the process.
bool readMemory(qint64 pid, Memory *memory)
{
    QFile file(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() < 2)
            continue;
        const double mb = parts[1].toLongLong() / 1024.0;
        if (parts[0] == "Private_Clean:") {
            memory->uss += mb;
        } else if (parts[0] == "Private_Dirty:") {
            memory->uss += mb;
            memory->dirty = mb;
        } else if (parts[0] == "Rss:") {
            memory->rss = mb;
        }
    }
    return memory->rss > 0;
}

// Finds a mapped, managed top-level window (a child of the root that is not
// override-redirect, so no tray icon, tooltip or menu) whose _NET_WM_PID is pid.
class WindowWatcher
{
public:
    ~WindowWatcher()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    bool open()
    {
        int screenNumber = 0;
        m_connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(m_connection))
            return false;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < screenNumber; ++i)
            xcb_screen_next(&it);
        m_root = it.data->root;
        m_pidAtom = atom("_NET_WM_PID");
        m_trayAtom = atom(QByteArray("_NET_SYSTEM_TRAY_S") + QByteArray::number(screenNumber));
        return m_pidAtom && m_trayAtom;
    }

    // The tray host owns the tray selection once it is ready to dock icons.
    bool waitForTray(int timeoutMs)
    {
        for (const double end = nowMs() + timeoutMs; nowMs() < end; ::usleep(50 * 1000)) {
            xcb_get_selection_owner_reply_t *owner = xcb_get_selection_owner_reply(
                m_connection, xcb_get_selection_owner(m_connection, m_trayAtom), nullptr);
            const bool owned = owner && owner->owner != XCB_NONE;
            free(owner);
            if (owned)
                return true;
        }
        return false;
    }

    bool hasVisibleWindow(qint64 pid)
    {
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
        if (!tree)
            return false;
        const int count = xcb_query_tree_children_length(tree);
        const xcb_window_t *children = xcb_query_tree_children(tree);
        std::vector<xcb_get_window_attributes_cookie_t> attributes(count);
        std::vector<xcb_get_property_cookie_t> pids(count);
        for (int i = 0; i < count; ++i) {
            attributes[i] = xcb_get_window_attributes(m_connection, children[i]);
            pids[i] = xcb_get_property(m_connection, 0, children[i], m_pidAtom, XCB_ATOM_CARDINAL, 0, 1);
        }
        bool found = false;
        for (int i = 0; i < count; ++i) {
            xcb_get_window_attributes_reply_t *a = xcb_get_window_attributes_reply(m_connection, attributes[i], nullptr);
            xcb_get_property_reply_t *p = xcb_get_property_reply(m_connection, pids[i], nullptr);
            if (a && p && !found && a->map_state == XCB_MAP_STATE_VIEWABLE && !a->override_redirect
                && xcb_get_property_value_length(p) == 4
                && *static_cast<const uint32_t *>(xcb_get_property_value(p)) == uint32_t(pid))
                found = true;
            free(a);
            free(p);
        }
        free(tree);
        return found;
    }

private:
    xcb_atom_t atom(const QByteArray &name)
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(name.size()), name.constData()), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
        free(reply);
        return atom;
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_pidAtom = XCB_ATOM_NONE;
    xcb_atom_t m_trayAtom = XCB_ATOM_NONE;
};

// A port on 127.0.0.1 that refuses connections: bound for the whole run, never listening.
class ClosedPort
{
public:
    ClosedPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~ClosedPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// This environment without anything that would point a start at shared state
// or another platform, plus a fresh home and the closed backends.
QProcessEnvironment childEnvironment(const QString &home, const QString &backend, const QStringList &extra)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : env.keys()) {
        if (name == QLatin1String("HOME") || name.startsWith(QLatin1String("XDG_"))
            || name.startsWith(QLatin1String("QT_")) || name.startsWith(QLatin1String("MARVESSA_")))
            env.remove(name);
    }
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("MARVESSA_FIRESTORE_URL"), backend);
    env.insert(QStringLiteral("MARVESSA_PUBLIC_IP_URL"), backend);
    for (const QString &assignment : extra)
        env.insert(assignment.section(QLatin1Char('='), 0, 0), assignment.section(QLatin1Char('='), 1));
    return env;
}

// One start: polls for the window until it shows, reads memory settleMs after exec.
void runOnce(Program &program, WindowWatcher &watcher, const QString &backend, int settleMs)
{
    QTemporaryDir home;
    for (const char *sub : {"config", "data", "cache", "runtime"})
        QDir(home.path()).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(home.path() + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcess process;
    process.setProcessEnvironment(childEnvironment(home.path(), backend, program.env));
    process.setWorkingDirectory(home.path());
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());

    const double start = nowMs();
    process.start(program.path, QStringList());
    const qint64 pid = process.processId();
    double windowMs = -1;
    bool alive = pid > 0;
    while (alive && nowMs() - start < settleMs) {
        if (windowMs < 0 && watcher.hasVisibleWindow(pid))
            windowMs = nowMs() - start;
        alive = !process.waitForFinished(windowMs < 0 ? kPollMs : 20);
    }
    Memory memory;
    const bool measured = alive && readMemory(pid, &memory);
    if (alive) {
        process.terminate();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(-1);
        }
    }
    if (windowMs < 0 || !measured) {
        ++program.failures;
        return;
    }
    program.windowMs.push_back(windowMs);
    program.ussMb.push_back(memory.uss);
    program.dirtyMb.push_back(memory.dirty);
    program.rssMb.push_back(memory.rss);
}

QString range(const std::vector<double> &v, int decimals)
{
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    return QStringLiteral("%1 (%2-%3)")
        .arg(median(v), 0, 'f', decimals)
        .arg(*lo, 0, 'f', decimals)
        .arg(*hi, 0, 'f', decimals);
}

} // namespace

int main(int argc, char *argv[])
{
    int runs = 10;
    int settleMs = 3000;
    const QString here = QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath();
    std::vector<Program> programs{{QStringLiteral("bare"), here + QStringLiteral("/bench_startup_bare")}};
    std::vector<Program> named;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--runs") && i + 1 < argc) {
            runs = std::max(1, atoi(argv[++i]));
        } else if (arg == QLatin1String("--settle-ms") && i + 1 < argc) {
            settleMs = std::max(100, atoi(argv[++i]));
        } else if (arg.contains(QLatin1Char('='))) {
            QStringList words = arg.section(QLatin1Char('='), 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            const QString path = words.isEmpty() ? QString() : QFileInfo(words.takeLast()).absoluteFilePath();
            named.push_back({arg.section(QLatin1Char('='), 0, 0), path, words});
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--settle-ms MS] [name=/path/to/program ...]\n", argv[0]);
            return 2;
        }
    }
    if (named.empty())
        named = {{QStringLiteral("quorlin"), here + QStringLiteral("/quorlin")},
                 {QStringLiteral("ondrellayer"), here + QStringLiteral("/ondrellayer")}};
    programs.insert(programs.end(), named.begin(), named.end());
    for (const Program &p : programs) {
        if (!QFileInfo(p.path).isExecutable()) {
            std::fprintf(stderr, "not a program: %s\n", qPrintable(p.path));
            return 2;
        }
    }

    // No widget or tray code runs in this process: a Qt library page it touched
    // would count as shared for the programs it measures.
    QCoreApplication app(argc, argv);
    DisplaySession display;
    if (!display.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(display.errorString()));
        return 1;
    }
    WindowWatcher watcher;
    if (!watcher.open() || !watcher.waitForTray(30000)) {
        std::fprintf(stderr, "no display with a tray on %s\n", qPrintable(display.display()));
        return 1;
    }
    ClosedPort closed;
    if (closed.port() == 0) {
        std::fprintf(stderr, "no closed port\n");
        return 1;
    }
    const QString backend = QStringLiteral("http://127.0.0.1:%1").arg(closed.port());

    std::printf("%d runs each on %s with a tray host; backends at %s (closed); memory %d ms after exec\n", runs,
                qPrintable(display.display()), qPrintable(backend), settleMs);
    std::printf("load average at start: %s\n", qPrintable(loadAverage()));
    std::fflush(stdout);
    // Interleaved, each round starting with another program, so drift in the
    // machine's load spreads over all of them.
    for (int run = 0; run < runs; ++run) {
        for (size_t k = 0; k < programs.size(); ++k)
            runOnce(programs[(run + k) % programs.size()], watcher, backend, settleMs);
    }
    std::printf("load average at end:   %s\n\n", qPrintable(loadAverage()));

    const Program &bare = programs.front();
    if (bare.windowMs.empty()) {
        std::fprintf(stderr, "the bare program never showed a window\n");
        return 1;
    }
    const double bareWindow = median(bare.windowMs);
    const double bareUss = median(bare.ussMb);
    std::printf("%-20s %-28s %-7s %-25s %-7s %-9s %s\n", "program", "first window ms (min-max)", "x bare",
                "USS MB (min-max)", "x bare", "dirty MB", "RSS MB");
    for (const Program &p : programs) {
        if (p.windowMs.empty()) {
            std::printf("%-20s no window in %d starts\n", qPrintable(p.name), runs);
            continue;
        }
        std::printf("%-20s %-28s %-7.2f %-25s %-7.2f %-9.1f %.1f", qPrintable(p.name),
                    qPrintable(range(p.windowMs, 1)), median(p.windowMs) / bareWindow, qPrintable(range(p.ussMb, 1)),
                    median(p.ussMb) / bareUss, median(p.dirtyMb), median(p.rssMb));
        if (p.failures)
            std::printf("  (%d of %d starts failed)", p.failures, runs);
        std::printf("\n");
    }
    return 0;
}
