#include "kernelroutes.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

namespace netconfig {

QStringList KernelRoute::deleteArguments() const
{
    // Every field named: `ip route del` otherwise takes the first route
    // that matches what was given.
    QStringList arguments{family == 6 ? QStringLiteral("-6") : QStringLiteral("-4"), QStringLiteral("route"),
                          QStringLiteral("del"), destination};
    if (!gateway.isEmpty())
        arguments << QStringLiteral("via") << gateway;
    arguments << QStringLiteral("dev") << device << QStringLiteral("metric") << QString::number(metric)
              << QStringLiteral("proto") << protocol << QStringLiteral("table") << QStringLiteral("main");
    return arguments;
}

QString KernelRoute::destinationVia() const
{
    QString prefix = destination;
    if (prefix == QLatin1String("default"))
        prefix = family == 6 ? QStringLiteral("::/0") : QStringLiteral("0.0.0.0/0");
    else if (!prefix.contains(QLatin1Char('/')))
        prefix += family == 6 ? QStringLiteral("/128") : QStringLiteral("/32");
    return prefix + QStringLiteral(" via ") + gateway;
}

namespace {

// Protocol numbers by the names `ip` gives them (others it shows as numbers),
// so that a route read here is deleted with `ip route del ... proto NAME`.
QString protocolName(unsigned char protocol)
{
    static const std::pair<unsigned char, const char *> names[] = {
        {0, "unspec"},  {1, "redirect"}, {2, "kernel"}, {3, "boot"},      {4, "static"},      {8, "gated"},
        {9, "ra"},      {10, "mrt"},     {11, "zebra"}, {12, "bird"},     {13, "dnrouted"},   {14, "xorp"},
        {15, "ntk"},    {16, "dhcp"},    {18, "keepalived"}, {42, "babel"}, {186, "bgp"},     {187, "isis"},
        {188, "ospf"},  {189, "rip"},    {192, "eigrp"}};
    for (const auto &name : names) {
        if (name.first == protocol)
            return QString::fromLatin1(name.second);
    }
    return QString::number(protocol);
}

QString addressText(int family, const void *data)
{
    char text[INET6_ADDRSTRLEN] = {};
    return inet_ntop(family, data, text, sizeof text) ? QString::fromLatin1(text) : QString();
}

// One RTM_NEWROUTE of the dump; nothing when it is not a route of ours to track.
std::optional<KernelRoute> routeFrom(const nlmsghdr *header)
{
    const auto *message = static_cast<const rtmsg *>(NLMSG_DATA(header));
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof *message))
        return std::nullopt;
    const int family = message->rtm_family;
    const size_t addressSize = family == AF_INET ? 4 : 16;
    if ((family != AF_INET && family != AF_INET6) || message->rtm_type != RTN_UNICAST)
        return std::nullopt;
    unsigned table = message->rtm_table;
    QString destination, gateway;
    unsigned device = 0;
    KernelRoute route;
    route.family = family == AF_INET ? 4 : 6;
    route.protocol = protocolName(message->rtm_protocol);
    int length = int(RTM_PAYLOAD(header));
    for (auto *attribute = RTM_RTA(message); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        const size_t size = RTA_PAYLOAD(attribute);
        switch (attribute->rta_type) {
        case RTA_TABLE:
            if (size == sizeof(uint32_t))
                std::memcpy(&table, RTA_DATA(attribute), sizeof(uint32_t));
            break;
        case RTA_DST:
            if (size == addressSize)
                destination = addressText(family, RTA_DATA(attribute));
            break;
        case RTA_GATEWAY:
            if (size == addressSize)
                gateway = addressText(family, RTA_DATA(attribute));
            break;
        case RTA_OIF:
            if (size == sizeof(uint32_t))
                std::memcpy(&device, RTA_DATA(attribute), sizeof(uint32_t));
            break;
        case RTA_PRIORITY:
            if (size == sizeof(uint32_t)) {
                uint32_t metric = 0;
                std::memcpy(&metric, RTA_DATA(attribute), sizeof metric);
                route.metric = int(metric);
            }
            break;
        default:
            break;
        }
    }
    char name[IF_NAMESIZE] = {};
    // Multipath routes have no single device; a device gone meanwhile took its routes along.
    if (table != RT_TABLE_MAIN || device == 0 || !if_indextoname(device, name))
        return std::nullopt;
    if (message->rtm_dst_len == 0)
        route.destination = QStringLiteral("default");
    else if (destination.isEmpty())
        return std::nullopt;
    else if (message->rtm_dst_len == addressSize * 8)
        route.destination = destination;
    else
        route.destination = destination + QLatin1Char('/') + QString::number(message->rtm_dst_len);
    route.gateway = gateway;
    route.device = QString::fromLatin1(name);
    return route;
}

} // namespace

std::optional<KernelRoutes> readKernelRoutes()
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return std::nullopt;
    // The kernel answers a dump at once; the limit only keeps a wedged socket from hanging us.
    const timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    struct
    {
        nlmsghdr header;
        rtmsg message;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.message.rtm_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel) < 0) {
        ::close(fd);
        return std::nullopt;
    }
    KernelRoutes routes;
    // The kernel fills a dump message up to 32 KiB; MSG_TRUNC tells the real size.
    std::vector<char> buffer(1 << 16);
    for (;;) {
        sockaddr_nl sender{};
        socklen_t senderSize = sizeof sender;
        const ssize_t received = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC,
                                            reinterpret_cast<sockaddr *>(&sender), &senderSize);
        if (received < 0 && errno == EINTR)
            continue;
        // Only the kernel's whole answer counts: another process may send to our port too.
        if (received <= 0 || size_t(received) > buffer.size() || sender.nl_pid != 0) {
            ::close(fd);
            return std::nullopt;
        }
        int left = int(received);
        for (auto *header = reinterpret_cast<nlmsghdr *>(buffer.data()); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_seq != request.header.nlmsg_seq)
                continue;
            if (header->nlmsg_type == NLMSG_DONE) {
                ::close(fd);
                return routes;
            }
            if (header->nlmsg_type == NLMSG_ERROR) {
                ::close(fd);
                return std::nullopt;
            }
            if (header->nlmsg_type == RTM_NEWROUTE) {
                if (const std::optional<KernelRoute> route = routeFrom(header))
                    routes.append(*route);
            }
        }
    }
}

} // namespace netconfig
