// Run by OpenVPN (--up, --route-up), never by a user: hands what OpenVPN
// parsed, its script environment, to the OpenVPN child that named us on
// OpenVPN's command line, over that child's private socket (our first
// argument), and waits until the child has taken it in. Plain C++: no toolkit
// reads the environment. OpenVPN starts it with its own variables only (none
// of the service's environment; a profile's setenv is limited to harmless
// names), and only the ones read below are passed on.
//
// Only the variables the child reads are sent, as NAME=VALUE entries ended by
// a NUL byte, and an empty entry after the last. Exit 0 once the child answered; otherwise 1, which stops
// OpenVPN at --up: a tunnel whose routes and DNS nobody tracks does not start.
#include <cerrno>
#include <cstring>
#include <string>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

extern char **environ;

namespace {

// How long the child may take (its DNS tools have 10 s each).
constexpr int kAnswerTimeoutMs = 30000;

bool wanted(const char *entry)
{
    static const char *const exact[] = {"script_type=", "dev=", "trusted_ip=", "trusted_ip6=", "redirect_gateway=",
                                        "net_gateway_ipv6="};
    static const char *const prefixes[] = {"foreign_option_", "route_", "ifconfig_"};
    for (const char *name : exact) {
        if (std::strncmp(entry, name, std::strlen(name)) == 0)
            return true;
    }
    for (const char *prefix : prefixes) {
        if (std::strncmp(entry, prefix, std::strlen(prefix)) == 0)
            return true;
    }
    return false;
}

bool sendAll(int fd, const std::string &data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 1;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (std::strlen(argv[1]) >= sizeof address.sun_path)
        return 1;
    std::strcpy(address.sun_path, argv[1]);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        return 1;

    std::string message;
    for (char **entry = environ; *entry; ++entry) {
        if (wanted(*entry)) {
            message += *entry;
            message += '\0';
        }
    }
    message += '\0'; // an empty entry ends the report
    if (!sendAll(fd, message))
        return 1;

    pollfd readable {fd, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&readable, 1, kAnswerTimeoutMs)) < 0 && errno == EINTR) {
    }
    char answer = 0;
    return ready == 1 && ::recv(fd, &answer, 1, 0) == 1 && answer == 'y' ? 0 : 1;
}
