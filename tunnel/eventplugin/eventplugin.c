/* Loaded by OpenVPN (--plugin <this> <socket>), never by anyone else: hands
 * what OpenVPN parsed, its script environment at up and route-up, to the
 * OpenVPN child that named us on OpenVPN's command line, over that child's
 * private socket, and waits until the child has recorded it. It runs inside
 * OpenVPN, as root for the service: nothing is allocated but the one fixed
 * context, every wait has a deadline, and a failure stops OpenVPN at up, so a
 * tunnel whose routes and DNS nobody tracks does not start.
 *
 * Only the variables the child reads are sent, as NAME=VALUE entries ended by
 * a NUL byte, after a script_type entry of our own (OpenVPN sets it for
 * scripts only), and an empty entry after the last. */
#include <openvpn/openvpn-plugin.h>

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

/* The child records at once; this bounds a child that is stuck. */
#define ANSWER_TIMEOUT_MS 10000
/* The child drops a report above 256 KiB: never send more. */
#define MAX_REPORT_BYTES (256 * 1024 - 64)

struct context
{
    struct sockaddr_un address;
};

static int wanted(const char *entry)
{
    static const char *const exact[] = {"script_context=", "dev=", "trusted_ip=", "trusted_ip6=", "redirect_gateway=",
                                        "net_gateway_ipv6="};
    static const char *const prefixes[] = {"foreign_option_", "route_", "ifconfig_"};
    size_t i;
    for (i = 0; i < sizeof exact / sizeof *exact; ++i) {
        if (strncmp(entry, exact[i], strlen(exact[i])) == 0)
            return 1;
    }
    for (i = 0; i < sizeof prefixes / sizeof *prefixes; ++i) {
        if (strncmp(entry, prefixes[i], strlen(prefixes[i])) == 0)
            return 1;
    }
    return 0;
}

static long long nowMs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

/* Waits for `events` on `fd` until `deadline`; 1 when ready. */
static int waitFor(int fd, short events, long long deadline)
{
    for (;;) {
        const long long left = deadline - nowMs();
        struct pollfd ready = {fd, events, 0};
        int n;
        if (left <= 0)
            return 0;
        n = poll(&ready, 1, (int)left);
        if (n < 0 && errno == EINTR)
            continue;
        return n == 1 && (ready.revents & events) != 0;
    }
}

static int connectBefore(int fd, const struct sockaddr_un *address, long long deadline)
{
    for (;;) {
        if (connect(fd, (const struct sockaddr *)address, sizeof *address) == 0)
            return 1;
        /* A full backlog: the child takes connections as it gets to them. */
        if ((errno != EINTR && errno != EAGAIN) || nowMs() >= deadline)
            return 0;
        if (errno == EAGAIN)
            poll(NULL, 0, 5);
    }
}

static int sendAll(int fd, const char *data, size_t size, long long deadline)
{
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, deadline))
                return 0;
            continue;
        }
        if (n <= 0)
            return 0;
        data += n;
        size -= (size_t)n;
    }
    return 1;
}

static int report(const struct context *context, const char *type, const char **envp)
{
    const long long deadline = nowMs() + ANSWER_TIMEOUT_MS;
    size_t total = strlen(type) + 1;
    char answer = 0;
    ssize_t got;
    int ok;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return 0;
    ok = connectBefore(fd, &context->address, deadline);
    ok = ok && sendAll(fd, type, strlen(type) + 1, deadline);
    for (; ok && envp && *envp; ++envp) {
        const size_t size = strlen(*envp) + 1;
        if (!wanted(*envp))
            continue;
        total += size;
        ok = total <= MAX_REPORT_BYTES && sendAll(fd, *envp, size, deadline);
    }
    ok = ok && sendAll(fd, "", 1, deadline) && waitFor(fd, POLLIN, deadline);
    if (ok) {
        while ((got = recv(fd, &answer, 1, MSG_DONTWAIT)) < 0 && errno == EINTR) {
        }
        ok = got == 1 && answer == 'y';
    }
    close(fd);
    return ok;
}

OPENVPN_EXPORT int openvpn_plugin_open_v3(const int version, struct openvpn_plugin_args_open_in const *arguments,
                                          struct openvpn_plugin_args_open_return *result)
{
    struct context *context;
    const char *path;
    if (version < 1 || !arguments->argv || !arguments->argv[0] || !arguments->argv[1] || arguments->argv[2])
        return OPENVPN_PLUGIN_FUNC_ERROR;
    path = arguments->argv[1];
    if (path[0] != '/' || strlen(path) >= sizeof context->address.sun_path)
        return OPENVPN_PLUGIN_FUNC_ERROR;
    context = calloc(1, sizeof *context);
    if (!context)
        return OPENVPN_PLUGIN_FUNC_ERROR;
    context->address.sun_family = AF_UNIX;
    memcpy(context->address.sun_path, path, strlen(path) + 1);
    result->type_mask = OPENVPN_PLUGIN_MASK(OPENVPN_PLUGIN_UP) | OPENVPN_PLUGIN_MASK(OPENVPN_PLUGIN_ROUTE_UP);
    result->handle = context;
    return OPENVPN_PLUGIN_FUNC_SUCCESS;
}

OPENVPN_EXPORT int openvpn_plugin_func_v3(const int version, struct openvpn_plugin_args_func_in const *arguments,
                                          struct openvpn_plugin_args_func_return *result)
{
    const char *type;
    (void)result;
    if (version < 1 || !arguments->handle)
        return OPENVPN_PLUGIN_FUNC_ERROR;
    if (arguments->type == OPENVPN_PLUGIN_UP)
        type = "script_type=up";
    else if (arguments->type == OPENVPN_PLUGIN_ROUTE_UP)
        type = "script_type=route-up";
    else
        return OPENVPN_PLUGIN_FUNC_SUCCESS;
    return report(arguments->handle, type, arguments->envp) ? OPENVPN_PLUGIN_FUNC_SUCCESS : OPENVPN_PLUGIN_FUNC_ERROR;
}

OPENVPN_EXPORT void openvpn_plugin_close_v1(openvpn_plugin_handle_t handle)
{
    free(handle);
}
