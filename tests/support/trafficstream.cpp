/*
 * Runs a background thread that, until stopped, sends one burst of probes every 10 ms: one-byte
 * UDP datagrams to the IPv4 and IPv6 echoes, a fixed DNS query to the home gateway and each extra
 * resolver, and a TCP connect to the echo's port 80. Each probe opens a fresh non-blocking socket,
 * sends once and closes it without waiting for an answer, so the loop never stalls. stop() and the
 * destructor set an atomic flag and join; rounds() counts finished bursts.
 */
#include "trafficstream.h"

#include "networklab.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A lookup of the lab's test name, as a resolver would send it.
const unsigned char kQuery[] = {0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                5,    'p',  'r',  'o',  'b',  'e',  3,    'l',  'a',  'b',  4,    't',
                                'e',  's',  't',  0,    0x00, 0x01, 0x00, 0x01};

void send(int type, const QString &address, int port, const void *data, size_t size)
{
    sockaddr_storage to{};
    socklen_t length = 0;
    int family = AF_INET;
    if (address.contains(QLatin1Char(':'))) {
        family = AF_INET6;
        auto *six = reinterpret_cast<sockaddr_in6 *>(&to);
        six->sin6_family = AF_INET6;
        six->sin6_port = htons(quint16(port));
        inet_pton(AF_INET6, address.toLatin1().constData(), &six->sin6_addr);
        length = sizeof *six;
    } else {
        auto *four = reinterpret_cast<sockaddr_in *>(&to);
        four->sin_family = AF_INET;
        four->sin_port = htons(quint16(port));
        inet_pton(AF_INET, address.toLatin1().constData(), &four->sin_addr);
        length = sizeof *four;
    }
    const int fd = ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // On a non-blocking socket connect returns at once without waiting for the handshake, and the
    // socket is closed straight after.
    if (type == SOCK_STREAM)
        (void)::connect(fd, reinterpret_cast<sockaddr *>(&to), length); // the SYN is what counts
    else
        (void)::sendto(fd, data, size, 0, reinterpret_cast<sockaddr *>(&to), length);
    ::close(fd);
}

} // namespace

// m_thread is declared after m_stop and m_rounds, so both are initialised before run() starts
// reading them.
TrafficStream::TrafficStream(const QStringList &resolvers)
    : m_resolvers(resolvers)
    , m_thread([this] { run(); })
{
}

TrafficStream::~TrafficStream()
{
    stop();
}

void TrafficStream::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void TrafficStream::run()
{
    // Strips the scheme so the rest of the echo URL can be handed to inet_pton as a bare address.
    const QString echo = NetworkLab::echoUrl().mid(int(std::strlen("http://")));
    const QStringList resolvers = QStringList{NetworkLab::homeGateway()} + m_resolvers;
    while (!m_stop) {
        send(SOCK_DGRAM, echo, 9, "x", 1);
        send(SOCK_DGRAM, NetworkLab::echo6Address(), 9, "x", 1);
        for (const QString &resolver : resolvers)
            send(SOCK_DGRAM, resolver, 53, kQuery, sizeof kQuery);
        send(SOCK_STREAM, echo, 80, nullptr, 0);
        ++m_rounds;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
