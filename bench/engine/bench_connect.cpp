// Time to a working tunnel through the network lab (dev tun, pushed routes
// and DNS): VPNConnection::connect until Connected, against OpenVPN started
// alone on the same configuration until it reports "Initialization Sequence
// Completed". Runs itself inside fresh network, PID and mount namespaces, so
// the host network is never touched.
#include "networklab.h"
#include "openvpnrunner.h"
#include "testvpnserver.h"
#include "vpnconnection.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace {

const char kInsideNamespace[] = "MARVESSA_BENCH_IN_NAMESPACE";
const QString kUser = QStringLiteral("bench");
const QString kPassword = QStringLiteral("b\"ench\\pw");

TestVpnServer *server = nullptr;
std::vector<double> clientSamples;
std::vector<double> aloneSamples;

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
            if (status == Connected && !up)
                seconds = timer.nsecsElapsed() / 1e9;
            up = up || status == Connected;
            down = down || status == Disconnected;
        });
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
        // Ended as asked, so it takes its routes away before the next run.
        openvpn.terminate();
        if (!openvpn.waitForFinished(10000)) {
            openvpn.kill();
            openvpn.waitForFinished(10000);
        }
        return ok ? seconds : -1;
    }
}

// Both ways in turns, so that a load change on the machine hits both alike.
// The iteration time is the client's; the medians of both are counters.
void BM_ConnectVersusOpenVpnAlone(benchmark::State &state)
{
    for (auto _ : state) {
        const double alone = timeOpenVpnAlone();
        const double client = timeVpnConnection();
        if (alone < 0 || client < 0) {
            state.SkipWithError(alone < 0 ? "openvpn alone did not come up" : "no Connected status");
            break;
        }
        aloneSamples.push_back(alone);
        clientSamples.push_back(client);
        state.SetIterationTime(client);
    }
    state.counters["alone_median_ms"] = median(aloneSamples) * 1000;
    state.counters["client_median_ms"] = median(clientSamples) * 1000;
    if (!aloneSamples.empty())
        state.counters["ratio"] = median(clientSamples) / median(aloneSamples);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariable(kInsideNamespace) != QLatin1String("1"))
        reexecInNamespace(argv);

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
    if (alone > 0)
        std::printf("ratio client / alone: %.3f (target at most 1.10)\n", client / alone);
    return 0;
}
