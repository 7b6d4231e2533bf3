/*
 * Watches the ways out of the machine that lie beside the tunnels, and emits changed() when they
 * differ. A netlink socket subscribed to link, address and route changes wakes
 * readNotifications(), which drains the socket and calls look(). look() rebuilds m_current from
 * the main routing table through wayOutOf(). m_told holds what was last announced, and the
 * single-shot quiet timer lets a first change out at once while folding later ones into one signal
 * per kQuietMs.
 */
#include "networkwatch.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <functional>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace netconfig {

namespace {

bool isTunTap(const QString &device)
{
    // Only tun and tap devices have this.
    return QFileInfo::exists(QStringLiteral("/sys/class/net/%1/tun_flags").arg(device));
}

// A link without carrier keeps its routes (marked linkdown) but carries nothing.
bool carriesNothing(const QString &device)
{
    QFile state(QStringLiteral("/sys/class/net/%1/operstate").arg(device));
    // An unreadable state file counts as carrying, so the link stays in the way out.
    if (!state.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = state.readAll().trimmed();
    return text == "down" || text == "lowerlayerdown" || text == "notpresent";
}

// Neither a tunnel nor a link that is down.
bool isNoWayOut(const QString &device)
{
    return isTunTap(device) || carriesNothing(device);
}

QStringList deviceAddresses(const QString &device)
{
    QStringList found;
    ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return found;
    const QByteArray name = device.toLocal8Bit();
    for (const ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || name != entry->ifa_name)
            continue;
        const int family = entry->ifa_addr->sa_family;
        char text[INET6_ADDRSTRLEN] = {};
        const void *address = nullptr;
        if (family == AF_INET)
            address = &reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr;
        else if (family == AF_INET6)
            address = &reinterpret_cast<const sockaddr_in6 *>(entry->ifa_addr)->sin6_addr;
        if (address && ::inet_ntop(family, address, text, sizeof text))
            found << QString::fromLatin1(text);
    }
    ::freeifaddrs(list);
    return found;
}

bool isHost(const KernelRoute &route)
{
    return !route.destination.contains(QLatin1Char('/')) && route.destination != QLatin1String("default");
}

} // namespace

WayOut wayOutOf(const KernelRoutes &routes, const std::function<bool(const QString &)> &isTunnel,
                const std::function<QStringList(const QString &)> &addresses)
{
    WayOut way;
    for (const KernelRoute &route : routes) {
        const bool counts = route.destination == QLatin1String("default") || (isHost(route) && !route.gateway.isEmpty());
        if (!counts || isTunnel(route.device))
            continue;
        QStringList own = addresses(route.device);
        // Sorting the addresses here and the entries below makes two readings equal whatever order
        // the kernel lists them in.
        own.sort();
        const QString entry = route.gateway + QLatin1Char(' ') + route.device + QLatin1Char(' ') + own.join(QLatin1Char(','));
        if (!way.contains(entry))
            way << entry;
    }
    way.sort();
    return way;
}

NetworkWatch::NetworkWatch(QObject *parent)
    : QObject(parent)
    , m_quiet(new QTimer(this))
{
    m_quiet->setSingleShot(true);
    // When a quiet spell ends, a change that came during it is told now and a new spell begins;
    // with no change the timer stays stopped, so the next change is told at once.
    connect(m_quiet, &QTimer::timeout, this, [this] {
        if (m_current == m_told)
            return;
        m_told = m_current;
        m_quiet->start(kQuietMs);
        emit changed();
    });
}

NetworkWatch::~NetworkWatch()
{
    // The notifier goes before its descriptor is closed.
    delete m_notifier;
    if (m_socket >= 0)
        ::close(m_socket);
}

bool NetworkWatch::start()
{
    if (m_socket >= 0)
        return true;
    m_socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (m_socket < 0)
        return false;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    // Link, address and route changes of both families each wake the watch.
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(m_socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(m_socket);
        m_socket = -1;
        return false;
    }
    m_notifier = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &NetworkWatch::readNotifications);
    // The first look becomes what was told, so start() itself signals nothing and only later
    // differences count.
    look();
    m_told = m_current;
    return true;
}

void NetworkWatch::readNotifications()
{
    // What changed is read from the tables themselves: a notification only
    // says that something did (and an overrun one still did).
    char buffer[16384];
    // The socket is non-blocking, so the loop ends once nothing is left (EAGAIN) or on a real
    // error, and reads on past an overrun (ENOBUFS) or an interruption.
    for (;;) {
        const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != ENOBUFS && errno != EINTR))
            break;
    }
    look();
    // While a quiet spell runs, its timeout reports the change instead.
    if (m_current != m_told && !m_quiet->isActive()) {
        m_told = m_current;
        m_quiet->start(kQuietMs);
        emit changed();
    }
}

void NetworkWatch::look()
{
    const std::optional<KernelRoutes> routes = readKernelRoutes();
    // An unreadable table keeps the last way out, so that alone signals no change.
    if (!routes)
        return;
    m_current = wayOutOf(*routes, isNoWayOut, deviceAddresses);
}

} // namespace netconfig
