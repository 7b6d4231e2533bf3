/*
 * Turns SIGINT and SIGTERM into event-loop work. The handler writes one byte to a socket pair, and
 * a notifier on the other end drains it, then either quits the application or runs the given
 * callback once.
 */
#include "quitonsignals.h"

#include <QCoreApplication>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    // Only write() runs in the handler; on a full nonblocking socket the byte is dropped, and the
    // bytes already pending still wake the notifier.
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
}

} // namespace

void quitOnSignals(QCoreApplication &app, std::function<void()> instead)
{
    // Not inherited: the programs we start (OpenVPN) must not be able to quit us.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, instead]() mutable {
        char drained[16];
        while (::read(g_signalPipe[0], drained, sizeof drained) > 0) {
        }
        if (!instead) {
            app.quit();
            return;
        }
        // Cleared before the call, so a signal arriving during or after it quits the loop instead
        // of calling again.
        const std::function<void()> call = std::move(instead);
        instead = nullptr;
        call();
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}
#else
void quitOnSignals(QCoreApplication &, std::function<void()>)
{
}
#endif
