#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <thread>

// A steady stream from the client side of the network lab, as applications
// keep sending while a tunnel comes and goes: every 10 ms a UDP datagram to
// the address echo, a DNS query to the home resolver and to each name in
// `resolvers`, an IPv6 datagram to the IPv6 echo, and a TCP connect to the
// echo. Sent from a thread of its own, so that it keeps going while the test
// waits; failures to send (a block) are what we hope for and are ignored.
class TrafficStream
{
public:
    explicit TrafficStream(const QStringList &resolvers = {});
    ~TrafficStream(); // stops

    void stop();
    int rounds() const { return m_rounds; }

private:
    void run();

    QStringList m_resolvers;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_rounds{0};
    std::thread m_thread;
};
