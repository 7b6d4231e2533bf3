#include "kernelroutes.h"

#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <functional>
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

// What to do with one message of the kernel's answer: nothing yet (more
// follow), or the request's outcome.
using AnswerPart = std::function<std::optional<bool>(const nlmsghdr *)>;

// Sends one request to the kernel's routing over netlink and hands each
// message of its answer to `take` until that gives the outcome; false when
// the kernel cannot be asked. The kernel answers at once: the time limit
// only keeps a wedged socket from hanging us.
bool askKernel(nlmsghdr *request, const AnswerPart &take)
{
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return false;
    const timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    request->nlmsg_seq = 1;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<bool> outcome;
    if (::sendto(fd, request, request->nlmsg_len, 0, reinterpret_cast<const sockaddr *>(&kernel), sizeof kernel) < 0)
        outcome = false;
    // The kernel fills a message up to 32 KiB; MSG_TRUNC tells the real size.
    std::vector<char> buffer(1 << 16);
    while (!outcome) {
        sockaddr_nl sender{};
        socklen_t senderSize = sizeof sender;
        const ssize_t received = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_TRUNC,
                                            reinterpret_cast<sockaddr *>(&sender), &senderSize);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0 || size_t(received) > buffer.size()) {
            outcome = false;
            break;
        }
        // Only the kernel's answer counts.
        if (sender.nl_pid != 0)
            continue;
        int left = int(received);
        for (auto *header = reinterpret_cast<nlmsghdr *>(buffer.data()); !outcome && NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_seq == request->nlmsg_seq)
                outcome = take(header);
        }
    }
    ::close(fd);
    return *outcome;
}

void addAttribute(nlmsghdr *header, size_t room, unsigned short type, const void *data, size_t size)
{
    auto *attribute = reinterpret_cast<rtattr *>(reinterpret_cast<char *>(header) + NLMSG_ALIGN(header->nlmsg_len));
    Q_ASSERT(NLMSG_ALIGN(header->nlmsg_len) + RTA_LENGTH(size) <= room);
    attribute->rta_type = type;
    attribute->rta_len = RTA_LENGTH(size);
    std::memcpy(RTA_DATA(attribute), data, size);
    header->nlmsg_len = NLMSG_ALIGN(header->nlmsg_len) + RTA_ALIGN(attribute->rta_len);
}

} // namespace

std::optional<KernelRoutes> readKernelRoutes()
{
    struct
    {
        nlmsghdr header;
        rtmsg message;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.message.rtm_family = AF_UNSPEC;
    KernelRoutes routes;
    const bool read = askKernel(&request.header, [&routes](const nlmsghdr *header) -> std::optional<bool> {
        if (header->nlmsg_type == NLMSG_DONE)
            return true;
        if (header->nlmsg_type == NLMSG_ERROR)
            return false;
        if (header->nlmsg_type == RTM_NEWROUTE) {
            if (const std::optional<KernelRoute> route = routeFrom(header))
                routes.append(*route);
        }
        return std::nullopt;
    });
    if (!read)
        return std::nullopt;
    return routes;
}

namespace {

// The protocol number of a name protocolName() gives (or of a number).
std::optional<unsigned char> protocolNumber(const QString &name)
{
    for (int number = 0; number < 256; ++number) {
        if (protocolName(static_cast<unsigned char>(number)) == name)
            return static_cast<unsigned char>(number);
    }
    return std::nullopt;
}

// Adds (or deletes) one route of the main table of `type` over netlink; a
// delete names every field, so only that very route goes.
bool changeMainRoute(bool add, const KernelRoute &route, unsigned char type)
{
    const int family = route.family == 6 ? AF_INET6 : AF_INET;
    const size_t addressSize = family == AF_INET ? 4 : 16;
    unsigned char destination[16] = {}, gateway[16] = {};
    int length = 0;
    if (route.destination != QLatin1String("default")) {
        const QString address = route.destination.section(QLatin1Char('/'), 0, 0);
        bool lengthOk = true;
        length = route.destination.contains(QLatin1Char('/'))
                     ? route.destination.section(QLatin1Char('/'), 1).toInt(&lengthOk)
                     : int(addressSize * 8);
        if (!lengthOk || length < 0 || length > int(addressSize * 8) ||
            inet_pton(family, address.toLatin1().constData(), destination) != 1)
            return false;
    }
    if (!route.gateway.isEmpty() && inet_pton(family, route.gateway.toLatin1().constData(), gateway) != 1)
        return false;
    const unsigned device = route.device.isEmpty() ? 0 : if_nametoindex(route.device.toLatin1().constData());
    const std::optional<unsigned char> protocol = protocolNumber(route.protocol.isEmpty() ? QStringLiteral("boot")
                                                                                          : route.protocol);
    if ((!route.device.isEmpty() && device == 0) || !protocol || route.metric < 0)
        return false;
    // One buffer, so that the attributes are written within what the compiler
    // knows to be the request.
    alignas(nlmsghdr) char request[NLMSG_SPACE(sizeof(rtmsg)) + 128] = {};
    auto *header = reinterpret_cast<nlmsghdr *>(request);
    auto *message = static_cast<rtmsg *>(NLMSG_DATA(header));
    header->nlmsg_len = NLMSG_LENGTH(sizeof *message);
    header->nlmsg_type = add ? RTM_NEWROUTE : RTM_DELROUTE;
    header->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | (add ? NLM_F_CREATE | NLM_F_EXCL : 0);
    message->rtm_family = static_cast<unsigned char>(family);
    message->rtm_dst_len = static_cast<unsigned char>(length);
    message->rtm_table = RT_TABLE_MAIN;
    message->rtm_type = type;
    // As `ip route add` chooses it: a route without gateway on a device is on its link.
    message->rtm_scope = type == RTN_UNICAST && route.gateway.isEmpty() && device != 0 ? RT_SCOPE_LINK
                                                                                       : RT_SCOPE_UNIVERSE;
    message->rtm_protocol = *protocol;
    const uint32_t priority = uint32_t(route.metric);
    if (length > 0)
        addAttribute(header, sizeof request, RTA_DST, destination, addressSize);
    if (!route.gateway.isEmpty())
        addAttribute(header, sizeof request, RTA_GATEWAY, gateway, addressSize);
    if (device != 0) {
        const uint32_t index = device;
        addAttribute(header, sizeof request, RTA_OIF, &index, sizeof index);
    }
    addAttribute(header, sizeof request, RTA_PRIORITY, &priority, sizeof priority);
    return askKernel(header, [](const nlmsghdr *answer) -> std::optional<bool> {
        if (answer->nlmsg_type != NLMSG_ERROR || answer->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
            return std::nullopt;
        return static_cast<const nlmsgerr *>(NLMSG_DATA(answer))->error == 0;
    });
}

} // namespace

bool changeRoute(bool add, const KernelRoute &route)
{
    return changeMainRoute(add, route, RTN_UNICAST);
}

bool changeUnreachableRoute(bool add, const QString &destination, int metric)
{
    KernelRoute route;
    route.family = 6;
    route.destination = destination;
    route.metric = metric;
    // As `ip route add` marks it; a delete matches any protocol.
    route.protocol = add ? QStringLiteral("boot") : QStringLiteral("unspec");
    if (!destination.contains(QLatin1Char('/')))
        return false;
    return changeMainRoute(add, route, RTN_UNREACHABLE);
}

} // namespace netconfig
