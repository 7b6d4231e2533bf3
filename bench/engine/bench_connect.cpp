// Time to a working tunnel through the network lab (dev tun, pushed routes
// and DNS), against OpenVPN started alone on the same configuration until it
// reports "Initialization Sequence Completed", in two rows (all three taken
// in turns, in a rotating order):
// - client: VPNConnection::connect in this process (root, own OpenVPN child)
//   until Connected;
// - service path: the programs' engine as an unprivileged member of the
//   tunnel service's group (engine_caller under setpriv), the service started
//   as root the way its tests start it, from the "connect" command until
//   "STATUS 2". The caller is started and ready before: a program is running
//   when its user connects, so its own start is not counted.
// Runs itself inside fresh network, PID and mount namespaces, so the host
// network is never touched.
#include "networklab.h"
#include "openvpnrunner.h"
#include "testvpnserver.h"
#include "unprivilegedcaller.h"
#include "vpnconnection.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char kInsideNamespace[] = "MARVESSA_BENCH_IN_NAMESPACE";
const QString kUser = QStringLiteral("bench");
const QString kPassword = QStringLiteral("b\"ench\\pw");

constexpr uint kServiceGroup = 64100; // given to the service as a number; no group is added
constexpr uint kMember = 64011;

TestVpnServer *server = nullptr;
std::vector<double> clientSamples;
std::vector<double> aloneSamples;
std::vector<double> serviceSamples;

// Process ids handed out in this PID namespace (threads count too) from the
// start of a timed connect to its end: OpenVPN itself is one, and anything
// more was started on the way.
int lastPid()
{
    QFile file(QStringLiteral("/proc/sys/kernel/ns_last_pid"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : -1;
}
int pidsAtStart = 0;
int pidsStarted = 0;
std::vector<int> aloneStarts, clientStarts, serviceStarts;

[[noreturn]] void reexecInNamespace(char **argv)
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::perror("readlink");
        std::exit(1);
    }
    self[n] = '\0';
    setenv(kInsideNamespace, "1", 1);
    std::vector<char *> args{const_cast<char *>("unshare"), const_cast<char *>("--net"),
                             const_cast<char *>("--pid"), const_cast<char *>("--fork"),
                             const_cast<char *>("--kill-child"), const_cast<char *>("--mount-proc"),
                             const_cast<char *>("--"), const_cast<char *>("sh"), const_cast<char *>("-c"),
                             const_cast<char *>("ip link set lo up && exec \"$@\""), const_cast<char *>("x"), self};
    for (char **arg = argv + 1; *arg; ++arg)
        args.push_back(*arg);
    args.push_back(nullptr);
    execvp("unshare", args.data());
    std::perror("unshare");
    std::exit(1);
}

double median(std::vector<double> samples)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const size_t mid = samples.size() / 2;
    return samples.size() % 2 ? samples[mid] : (samples[mid - 1] + samples[mid]) / 2;
}

// Runs the event loop (sleeping between events, so that OpenVPN gets the CPU)
// until `done` holds or the time is up.
template<typename Done>
bool waitFor(Done done, int timeoutMs = 30000)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start(1);
    if (!done())
        loop.exec();
    return done();
}

// Seconds from VPNConnection::connect to Connected; negative on failure.
double timeVpnConnection()
{
    auto vpn = VPNConnection::instance();
    const QString config = server->clientConfig();
    {
        bool up = false;
        bool down = false;
        QElapsedTimer timer;
        double seconds = 0;
        // Timed when the status is emitted, not when the polling loop next looks.
        const auto watch = QObject::connect(vpn.get(), &VPNConnection::statusChanged, [&](Status status) {
            if (status == Connected && !up) {
                seconds = timer.nsecsElapsed() / 1e9;
                pidsStarted = lastPid() - pidsAtStart;
            }
            up = up || status == Connected;
            down = down || status == Disconnected;
        });
        pidsAtStart = lastPid();
        timer.start();
        vpn->connect(config, kUser, kPassword);
        const bool ok = waitFor([&] { return up || down; });
        QObject::disconnect(watch);
        QPointer<OpenVpnRunner> runner = vpn->findChild<OpenVpnRunner *>();
        vpn->disconnect();
        waitFor([&] { return runner.isNull(); });
        return ok && up ? seconds : -1;
    }
}

// Seconds from starting openvpn on the same configuration (credentials from a
// file) until it is initialised; negative on failure.
double timeOpenVpnAlone()
{
    QTemporaryFile credentials;
    QTemporaryFile config;
    credentials.open();
    credentials.write((kUser + QLatin1Char('\n') + kPassword + QLatin1Char('\n')).toUtf8());
    credentials.close();
    config.open();
    config.write(server->clientConfig()
                     .replace(QStringLiteral("auth-user-pass\n"),
                              QStringLiteral("auth-user-pass %1\n").arg(credentials.fileName()))
                     .toUtf8());
    config.close();

    {
        QProcess openvpn;
        openvpn.setProcessChannelMode(QProcess::MergedChannels);
        QByteArray output;
        QElapsedTimer timer;
        pidsAtStart = lastPid();
        timer.start();
        openvpn.start(OpenVpnRunner::program(),
                      {"--config", config.fileName(), "--verb", "3", "--suppress-timestamps"});
        bool ok = openvpn.waitForStarted(30000);
        while (ok && !output.contains("Initialization Sequence Completed")) {
            ok = timer.elapsed() < 30000 && openvpn.state() == QProcess::Running;
            openvpn.waitForReadyRead(5);
            output += openvpn.readAll();
        }
        const double seconds = timer.nsecsElapsed() / 1e9;
        pidsStarted = lastPid() - pidsAtStart;
        // Ended as asked, so it takes its routes away before the next run.
        openvpn.terminate();
        if (!openvpn.waitForFinished(10000)) {
            openvpn.kill();
            openvpn.waitForFinished(10000);
        }
        return ok ? seconds : -1;
    }
}

// The tunnel service as root and the programs' engine as a member asking it,
// both started once; each timing is one connect and disconnect of the engine.
class ServicePath
{
public:
    ~ServicePath();
    // "" when both run and the caller is ready, else what went wrong.
    QString start();
    qint64 callerStartMs() const { return m_callerStartMs; }
    // Seconds from "connect" to "STATUS 2"; negative on failure.
    double timeConnect();

private:
    QString serviceLog() const;

    QTemporaryDir m_dir;
    QProcess m_service;
    std::unique_ptr<UnprivilegedCaller> m_caller;
    QByteArray m_resolvConf;
    qint64 m_callerStartMs = 0;
};

QString ServicePath::start()
{
    if (!m_dir.isValid())
        return QStringLiteral("no temporary folder");
    // The member reaches the socket and the configuration, and has a private
    // runtime folder, as in the service's tests.
    const QString runtime = m_dir.filePath(QString::number(kMember));
    const QString config = m_dir.filePath(QStringLiteral("client.conf"));
    const QString socket = m_dir.filePath(QStringLiteral("service.socket"));
    QFile file(config);
    if (::chmod(QFile::encodeName(m_dir.path()).constData(), 0711) != 0 || !QDir().mkpath(runtime)
        || ::chown(QFile::encodeName(runtime).constData(), kMember, kMember) != 0
        || ::chmod(QFile::encodeName(runtime).constData(), 0700) != 0 || !file.open(QIODevice::WriteOnly)
        || file.write(server->clientConfig().toUtf8()) < 0
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther)
        || !QDir().mkpath(m_dir.filePath(QStringLiteral("service"))))
        return QStringLiteral("cannot prepare the service's and the member's folders");
    file.close();

    m_service.setStandardOutputFile(m_dir.filePath(QStringLiteral("service.log")));
    m_service.setProcessChannelMode(QProcess::MergedChannels);
    m_service.start(UnprivilegedCaller::binary(QStringLiteral("marvessa-vpn-service")),
                    {QStringLiteral("--socket"), socket, QStringLiteral("--group"),
                     QString::number(kServiceGroup), QStringLiteral("--runtime-dir"),
                     m_dir.filePath(QStringLiteral("service"))});
    if (!waitFor([&] { return serviceLog().contains(QLatin1String("Service Ready")); }, 10000))
        return QStringLiteral("the tunnel service did not start: ") + serviceLog();

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MARVESSA_TUNNEL_SOCKET"), socket);
    for (const char *name : {"XDG_RUNTIME_DIR", "TMPDIR", "HOME"})
        environment.insert(QLatin1String(name), runtime);
    // As for this process: the tunnels' chatter would drown the report.
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false;*.info=false"));
    QElapsedTimer timer;
    timer.start();
    m_caller = std::make_unique<UnprivilegedCaller>(
        kMember, QList<uint>{kServiceGroup}, QStringLiteral("engine_caller"),
        QStringList{QStringLiteral("--wait"), config, kUser, kPassword}, environment);
    if (m_caller->waitFor(QStringLiteral("READY")).isEmpty())
        return QStringLiteral("engine_caller did not get ready: ") + m_caller->seen();
    m_callerStartMs = timer.elapsed();
    m_resolvConf = NetworkLab::resolvConf();
    return QString();
}

double ServicePath::timeConnect()
{
    QElapsedTimer timer;
    pidsAtStart = lastPid();
    timer.start();
    m_caller->write("connect\n");
    QString status;
    do {
        status = m_caller->waitFor(QStringLiteral("STATUS"));
    } while (status == QLatin1String("STATUS 1"));
    const double seconds = timer.nsecsElapsed() / 1e9;
    pidsStarted = lastPid() - pidsAtStart;
    if (status != QLatin1String("STATUS 2"))
        std::fprintf(stderr, "service path: %s\n", qPrintable(m_caller->seen()));
    m_caller->write("disconnect\n");
    // The next run starts once OpenVPN has ended and DNS is back.
    const bool ended = !m_caller->waitFor(QStringLiteral("STATUS 0")).isEmpty() && waitFor([&] {
        return NetworkLab::clientOpenVpnProcesses().isEmpty() && NetworkLab::resolvConf() == m_resolvConf;
    });
    return status == QLatin1String("STATUS 2") && ended ? seconds : -1;
}

QString ServicePath::serviceLog() const
{
    QFile log(m_dir.filePath(QStringLiteral("service.log")));
    return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
}

ServicePath::~ServicePath()
{
    if (m_caller) {
        m_caller->write("quit\n");
        m_caller->waitForEnd();
    }
    m_service.terminate();
    if (!m_service.waitForFinished(10000)) {
        m_service.kill();
        m_service.waitForFinished(5000);
    }
    // The service pins callers' sockets into its folder with bind mounts; a
    // folder that still holds one is left in place rather than removed.
    const QString serviceDir = m_dir.filePath(QStringLiteral("service"));
    if (QFileInfo::exists(serviceDir) && !QDir(serviceDir).isEmpty()) {
        m_dir.setAutoRemove(false);
        std::fprintf(stderr, "left %s in place: the service's folder is not empty\n", qPrintable(m_dir.path()));
    }
}

ServicePath *servicePath = nullptr;

// A tunnel's firewall block outlives it for a moment (the caller must hear of
// the end first); a way started meanwhile would find its packets dropped.
// Not timed.
void waitForNoBlock()
{
    waitFor(
        [] {
            QProcess nft;
            nft.start(QStringLiteral("nft"), {QStringLiteral("list"), QStringLiteral("tables")});
            nft.waitForFinished(5000);
            return !nft.readAllStandardOutput().contains("marvessa_vpn");
        },
        5000);
}

// All ways in turns, so that a load change on the machine hits them alike,
// and in a rotating order, so that no way always follows the same other one
// (and inherits its clean-up: the server forgetting a client, the kernel
// dropping a device). The iteration time is the client's; the medians of all
// are counters.
void BM_ConnectVersusOpenVpnAlone(benchmark::State &state)
{
    struct Way
    {
        const char *failure;
        double (*time)();
        std::vector<double> *samples;
        std::vector<int> *started;
    };
    const Way ways[] = {{"openvpn alone did not come up", timeOpenVpnAlone, &aloneSamples, &aloneStarts},
                        {"no Connected status", timeVpnConnection, &clientSamples, &clientStarts},
                        {"no Connected status on the service path", [] { return servicePath->timeConnect(); },
                         &serviceSamples, &serviceStarts}};
    constexpr size_t kWays = sizeof ways / sizeof *ways;
    size_t turn = 0;
    for (auto _ : state) {
        double times[kWays] = {};
        int started[kWays] = {};
        const Way *failed = nullptr;
        for (size_t i = 0; i < kWays && !failed; ++i) {
            const size_t way = (turn + i) % kWays;
            waitForNoBlock();
            times[way] = ways[way].time();
            started[way] = pidsStarted;
            if (times[way] < 0)
                failed = &ways[way];
        }
        if (failed) {
            state.SkipWithError(failed->failure);
            break;
        }
        for (size_t way = 0; way < kWays; ++way) {
            ways[way].samples->push_back(times[way]);
            ways[way].started->push_back(started[way]);
        }
        state.SetIterationTime(times[1]);
        ++turn;
    }
    state.counters["alone_median_ms"] = median(aloneSamples) * 1000;
    state.counters["client_median_ms"] = median(clientSamples) * 1000;
    state.counters["service_median_ms"] = median(serviceSamples) * 1000;
    if (!aloneSamples.empty()) {
        state.counters["ratio"] = median(clientSamples) / median(aloneSamples);
        state.counters["service_ratio"] = median(serviceSamples) / median(aloneSamples);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariable(kInsideNamespace) != QLatin1String("1"))
        reexecInNamespace(argv);
    // The tunnels' journal: the benchmark's own, not the machine's.
    QTemporaryDir journal;
    if (!qEnvironmentVariableIsSet("MARVESSA_STATE_DIR"))
        qputenv("MARVESSA_STATE_DIR", QFile::encodeName(journal.path()));

    QCoreApplication app(argc, argv);
    qRegisterMetaType<Status>("Status");
    // The tunnels' own chatter would drown the report.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    NetworkLab lab;
    if (!lab.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(lab.errorString()));
        return 1;
    }
    TestVpnServer vpnServer(lab, TestVpnServer::Udp);
    vpnServer.addAccount(kUser, kPassword);
    if (!vpnServer.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(vpnServer.errorString()));
        return 1;
    }
    server = &vpnServer;
    ServicePath service;
    const QString serviceError = service.start();
    if (!serviceError.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(serviceError));
        return 1;
    }
    servicePath = &service;

    const int iterations = qEnvironmentVariableIntValue("BENCH_ITERATIONS") > 0
                               ? qEnvironmentVariableIntValue("BENCH_ITERATIONS") : 20;
    benchmark::RegisterBenchmark("ConnectVersusOpenVpnAlone", BM_ConnectVersusOpenVpnAlone)
        ->Iterations(iterations)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double alone = median(aloneSamples) * 1000;
    const double client = median(clientSamples) * 1000;
    std::printf("median openvpn alone to \"Initialization Sequence Completed\": %.1f ms (%zu runs)\n", alone,
                aloneSamples.size());
    std::printf("median VPNConnection::connect to Connected: %.1f ms (%zu runs)\n", client, clientSamples.size());
    std::printf("median service path, \"connect\" to \"STATUS 2\": %.1f ms (%zu runs; engine_caller start to "
                "ready, not counted: %lld ms)\n",
                median(serviceSamples) * 1000, serviceSamples.size(), service.callerStartMs());
    const auto most = [](const std::vector<int> &counts) {
        return counts.empty() ? -1 : *std::max_element(counts.begin(), counts.end());
    };
    // OpenVPN alone starts one: itself. The lab's server checks each login
    // with a script of its own, in this namespace too, for every way alike.
    std::printf("most processes and threads started from connect to connected: alone %d, client %d, "
                "service path %d (the same in each way: nothing but OpenVPN and the lab server's login check)\n",
                most(aloneStarts), most(clientStarts), most(serviceStarts));
    if (alone > 0) {
        std::printf("ratio client / alone: %.3f (target at most 1.05)\n", client / alone);
        std::printf("ratio service path / alone: %.3f (target at most 1.05)\n",
                    median(serviceSamples) * 1000 / alone);
    }
    return 0;
}
