#include "profilecheck.h"

#include "configreader.h"
#include "canonicalprofile.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace ProfileCheck {

namespace {

// What an option's values may be, beyond its class and word count.
enum class Rule {
    Any,
    NoFile,        // a value is a file (auth-user-pass FILE); bare or inline is fine
    InlineOnly,    // the value is a file; the inline block is fine
    InlineOrValue, // the value is data (a fingerprint); inline is fine too
    Connection,    // <connection> block, top level only
    HttpProxy,     // a port; then only "auto" or "auto-nct" (and a method), never a file
    SocksProxy,    // a port; no third word, which is a file
    Device,        // tun, tap, null, or tunN/tapN held by nobody
    DeviceType,
    Proto,         // one of OpenVPN's client protocols
    Mode,          // p2p only
    Remote,        // a port and a client protocol, when given
    Port,          // local and remote port: no local port below 1024
    LocalPort,     // 0 (any) or not below 1024
    RemotePort,
    Nice,          // no raised priority
    Number,
    NotEmpty,      // OpenVPN skips the option when its value is empty
    SetEnv,        // named variables only; "setenv opt X" is X
    SetEnvSafe,    // OpenVPN prefixes OPENVPN_: any plain name
};

// Words after the name where OpenVPN 2.6 sets no bound: as many as a line holds.
constexpr int kAnyCount = ConfigReader::kMaxWords - 1;

struct Option
{
    QByteArray name;
    // How many words may follow the name: OpenVPN's add_option() takes the
    // option only so (and skips it under FORWARD_COMPATIBLE or "setenv opt"
    // otherwise). Refused classes need none.
    int least = 0;
    int most = 0;
    Rule rule = Rule::Any;
};

struct OptionClass
{
    const char *what; // the refusal's reason; for accepted classes, only documentation
    bool accepted;
    QList<Option> options;
};

// One row per class of what an option can do, from OpenVPN 2.6's add_option(),
// with the word counts of its conditions there. docs/service.md has the
// reasoning for each class.
const QList<OptionClass> &classes()
{
    static const QList<OptionClass> table = [] {
        const int any = kAnyCount;
        QList<OptionClass> rows{
            {"where and how to reach the server", true,
             {{"remote", 1, 3, Rule::Remote}, {"port", 1, 1, Rule::Port}, {"rport", 1, 1, Rule::RemotePort},
              {"lport", 1, 1, Rule::LocalPort}, {"local", 1, 1}, {"bind", 0, 1}, {"nobind"},
              {"proto", 1, 1, Rule::Proto}, {"proto-force", 1, 1, Rule::Proto}, {"mode", 1, 1, Rule::Mode},
              {"float"}, {"remote-random"}, {"remote-random-hostname"}, {"resolv-retry", 1, 1},
              {"preresolve", 0, 1}, {"ip-remote-hint", 0, 1}, {"connect-retry", 1, 2}, {"connect-retry-max", 1, 1},
              {"connect-timeout", 1, 1}, {"server-poll-timeout", 1, 1}, {"connection", 1, 1, Rule::Connection},
              {"http-proxy", 2, 4, Rule::HttpProxy}, {"http-proxy-option", 1, 3}, {"http-proxy-retry", 0, any},
              {"http-proxy-timeout", 1, 1}, {"socks-proxy", 1, 3, Rule::SocksProxy},
              {"socks-proxy-retry", 0, any}, {"explicit-exit-notify", 0, 1}}},
            {"timers, retries, buffers and packet sizes", true,
             {{"keepalive", 2, 2}, {"ping", 1, 1}, {"ping-exit", 1, 1}, {"ping-restart", 1, 1},
              {"ping-timer-rem"}, {"inactive", 1, 2}, {"session-timeout", 1, 1}, {"hand-window", 1, 1},
              {"tran-window", 1, 1}, {"tls-timeout", 1, 1}, {"reneg-sec", 1, 2}, {"reneg-bytes", 1, 1},
              {"reneg-pkts", 1, 1}, {"tun-mtu", 1, 2}, {"tun-mtu-extra", 1, 1}, {"tun-mtu-max", 1, 2},
              {"link-mtu", 1, 1}, {"udp-mtu", 1, 1}, {"max-packet-size", 1, 1}, {"fragment", 1, 2},
              {"mssfix", 0, 2}, {"mtu-disc", 1, 1}, {"mtu-test"}, {"sndbuf", 1, 1}, {"rcvbuf", 1, 1},
              {"socket-flags", 0, any}, {"fast-io"}, {"txqueuelen", 1, 1}, {"shaper", 1, 1}, {"passtos"},
              {"multihome"}, {"tcp-nodelay"}, {"mlock"}, {"nice", 1, 1, Rule::Nice}, {"persist-key"},
              {"persist-tun"}, {"persist-local-ip"}, {"persist-remote-ip"}, {"remap-usr1", 1, 1},
              {"up-delay"}, {"up-restart"}, {"down-pre"}, {"route-delay", 0, 2}, {"replay-window", 0, 2},
              {"no-replay"}, {"mute-replay-warnings"}, {"disable-occ"}, {"disable-dco", 0, any},
              {"verb", 1, 1}, {"mute", 1, 1}, {"errors-to-stderr"}, {"suppress-timestamps"},
              {"status-version", 1, 1}}},
            {"the tunnel device and what goes through it", true,
             {{"dev", 1, 1, Rule::Device}, {"dev-type", 1, 1, Rule::DeviceType}, {"topology", 1, 1},
              {"tun-ipv6"}, {"ifconfig", 2, 2}, {"ifconfig-ipv6", 2, 2}, {"ifconfig-noexec"},
              {"ifconfig-nowarn"}, {"lladdr", 1, 1}, {"route", 1, 4}, {"route-ipv6", 1, 3},
              {"route-gateway", 1, 1}, {"route-ipv6-gateway", 1, 1}, {"route-metric", 1, 1},
              {"route-noexec"}, {"route-nopull"}, {"max-routes", 0, 1}, {"redirect-gateway", 0, any},
              {"redirect-private", 0, any}, {"block-ipv6"}, {"client-nat", 4, 4}, {"dhcp-option", 1, 2},
              {"dns", 1, any}, {"pull-filter", 2, 2}, {"allow-pull-fqdn"}, {"allow-recursive-routing"},
              {"route-method", 1, 1}}},
            {"client role, keys, ciphers and server checks", true,
             {{"client"}, {"tls-client"}, {"pull"}, {"ca", 1, 1, Rule::InlineOnly},
              {"cert", 1, 1, Rule::InlineOnly}, {"key", 1, 1, Rule::InlineOnly},
              {"extra-certs", 1, 1, Rule::InlineOnly}, {"pkcs12", 1, 1, Rule::InlineOnly},
              {"tls-auth", 1, 2, Rule::InlineOnly}, {"tls-crypt", 1, 2, Rule::InlineOnly},
              {"tls-crypt-v2", 1, 2, Rule::InlineOnly}, {"crl-verify", 1, 2, Rule::InlineOnly},
              {"secret", 1, 2, Rule::InlineOnly}, {"http-proxy-user-pass", 1, 1, Rule::InlineOnly},
              {"auth-user-pass", 0, 1, Rule::NoFile}, {"peer-fingerprint", 1, 1, Rule::InlineOrValue},
              {"verify-hash", 1, 2, Rule::InlineOrValue}, {"key-direction", 1, 1}, {"cipher", 1, 1},
              {"data-ciphers", 1, 1}, {"ncp-ciphers", 1, 1}, {"data-ciphers-fallback", 1, 1}, {"auth", 1, 1},
              {"tls-cipher", 1, 1}, {"tls-ciphersuites", 1, 1}, {"tls-groups", 1, 1}, {"ecdh-curve", 1, 1},
              {"tls-cert-profile", 1, 1}, {"tls-version-min", 1, 2}, {"tls-version-max", 1, 1},
              {"force-tls-key-material-export", 0, any}, {"keying-material-exporter", 2, any},
              {"remote-cert-tls", 1, 1}, {"remote-cert-ku", 0, any}, {"remote-cert-eku", 1, 1},
              {"ns-cert-type", 1, 1}, {"verify-x509-name", 1, 2, Rule::NotEmpty}, {"x509-track", 1, 1},
              {"auth-nocache"}, {"auth-retry", 1, 1}, {"static-challenge", 2, 2}, {"auth-token", 1, 1},
              {"auth-token-user", 1, 1}, {"push-peer-info"}, {"tls-exit"}, {"single-session"}}},
            {"compression (sending stays uncompressed)", true,
             {{"comp-lzo", 0, 1}, {"compress", 0, 1}, {"comp-noadapt"}, {"allow-compression", 1, 1}}},
            {"environment and compatibility", true,
             {{"setenv", 1, 2, Rule::SetEnv}, {"setenv-safe", 1, 2, Rule::SetEnvSafe},
              {"ignore-unknown-option", 1, any}, {"compat-mode", 1, 2}}},
            {"Windows only, left out on Linux", true, {}},
            // Our command line sets these after the profile, and the profile's
            // own are left out of what OpenVPN reads: they can do nothing.
            {"set on OpenVPN's command line, left out", true,
             {{"script-security", 1, 1, Rule::Number}, {"management-client"}, {"management-query-passwords"},
              {"management-hold"}}},
            {"runs a program", false,
             {{"up"}, {"down"}, {"route-up"}, {"route-pre-down"}, {"ipchange"}, {"tls-verify"},
              {"auth-user-pass-verify"}, {"client-connect"}, {"client-disconnect"},
              {"client-crresponse"}, {"learn-address"}, {"tls-crypt-v2-verify"}, {"iproute"}}},
            {"loads code", false,
             {{"plugin"}, {"engine"}, {"providers"}, {"pkcs11-providers"}, {"pkcs11-id"},
              {"pkcs11-id-management"}, {"pkcs11-pin-cache"}, {"pkcs11-protected-authentication"},
              {"pkcs11-private-mode"}, {"pkcs11-cert-private"}}},
            {"reads or writes a file of the profile's choosing", false,
             {{"config"}, {"cd"}, {"chroot"}, {"writepid"}, {"log"}, {"log-append"}, {"status"},
              {"tmp-dir"}, {"dev-node"}, {"capath"}, {"replay-persist"}, {"askpass"}, {"memstats"},
              {"tls-export-cert"}, {"dh"}}},
            {"reaches the management channel", false,
             {{"management"}, {"management-client-user"}, {"management-client-group"},
              {"management-query-remote"}, {"management-query-proxy"}, {"management-signal"},
              {"management-forget-disconnect"}, {"management-up-down"}, {"management-external-key"},
              {"management-external-cert"}, {"management-client-auth"}, {"management-log-cache"},
              {"echo"}, {"parameter"}}},
            {"changes the process, its log or its socket privileges", false,
             {{"daemon"}, {"syslog"}, {"user"}, {"group"}, {"setcon"}, {"machine-readable-output"},
              {"mark"}, {"bind-dev"}}},
            {"server or listening mode", false,
             {{"server"}, {"server-ipv6"}, {"server-bridge"}, {"tls-server"}, {"push"}, {"push-reset"},
              {"push-remove"}, {"ifconfig-pool"}, {"ifconfig-ipv6-pool"}, {"ifconfig-pool-persist"},
              {"ifconfig-push"}, {"ifconfig-ipv6-push"}, {"ifconfig-push-constraint"}, {"iroute"},
              {"iroute-ipv6"}, {"client-to-client"}, {"duplicate-cn"}, {"client-config-dir"},
              {"ccd-exclusive"}, {"client-cert-not-required"}, {"verify-client-cert"},
              {"username-as-common-name"}, {"auth-user-pass-optional"}, {"opt-verify"},
              {"auth-gen-token"}, {"auth-gen-token-secret"}, {"max-clients"}, {"max-routes-per-client"},
              {"hash-size"}, {"connect-freq"}, {"connect-freq-initial"}, {"bcast-buffers"},
              {"tcp-queue-limit"}, {"port-share"}, {"stale-routes-check"}, {"disable"},
              {"x509-username-field"}, {"vlan-tagging"}, {"vlan-accept"}, {"vlan-pvid"}}},
            {"a stand-alone mode, not a connection", false,
             {{"help"}, {"version"}, {"genkey"}, {"mktun"}, {"rmtun"}, {"test-crypto"}, {"show-ciphers"},
              {"show-digests"}, {"show-engines"}, {"show-tls"}, {"show-curves"}, {"show-groups"},
              {"show-pkcs11-ids"}, {"show-gateway"}, {"show-adapters"}, {"show-net"},
              {"show-valid-subnets"}, {"dhcp-internal"}, {"rdns-internal"}, {"allow-nonadmin"}}},
        };
        for (OptionClass &row : rows) {
            if (row.options.isEmpty()) {
                // Left out of what OpenVPN reads: any words.
                for (const QByteArray &name : CanonicalProfile::windowsOnlyOptions())
                    row.options.append({name, 0, any});
            }
        }
        return rows;
    }();
    return table;
}

// The options OpenVPN takes inside a <connection> block (OPT_P_CONNECTION).
const QList<QByteArray> kConnectionOptions{
    "remote",        "port",          "rport",          "lport",         "local",
    "bind",          "nobind",        "proto",          "float",         "connect-retry",
    "connect-retry-max", "connect-timeout", "server-poll-timeout", "http-proxy", "http-proxy-option",
    "http-proxy-retry", "http-proxy-timeout", "socks-proxy", "socks-proxy-retry", "explicit-exit-notify",
    "link-mtu",      "udp-mtu",       "tun-mtu",        "tun-mtu-extra", "tun-mtu-max",
    "max-packet-size", "fragment",    "mtu-disc",       "mssfix",        "key-direction",
    "tls-auth",      "tls-crypt",     "tls-crypt-v2",
};

// Variables a provider's profile sets for OpenVPN itself or for its server;
// none is read by a loader or a shell.
const QList<QByteArray> kEnvironment{
    "CLIENT_CERT",    "FORWARD_COMPATIBLE", "PUSH_PEER_INFO",  "REMOTE_RANDOM_HOSTNAME",
    "SERVER_POLL_TIMEOUT", "ALLOW_PASSWORD_SAVE", "GATEWAY_ADDRESS",
};
// User-defined and version variables, sent to the server as peer info.
const QRegularExpression kPeerInfoVariable(QStringLiteral("^(UV|IV)_[A-Za-z0-9_]+$"));
const QRegularExpression kPlainName(QStringLiteral("^[A-Za-z0-9_]+$"));
const QRegularExpression kOptionLike(QStringLiteral("^[a-z0-9-]{1,40}$"));
// IFNAMSIZ leaves 15 bytes for a name.
const QRegularExpression kDevice(QStringLiteral("^(tun|tap)[0-9]{0,12}$|^null$"));

const char kFileReason[] = "reads a file of the profile's choosing";
const char kListenReason[] = "server or listening mode";
const char kPortReason[] = "port not a number from 1 to 65535";
const char kLocalPortReason[] = "local port below 1024";

struct Found
{
    const Option *option = nullptr;
    const OptionClass *optionClass = nullptr;
};

Found find(const QByteArray &name)
{
    for (const OptionClass &row : classes()) {
        for (const Option &option : row.options) {
            if (option.name == name)
                return {&option, &row};
        }
    }
    return {};
}

ProfileVerdict refuse(const QString &option, int line, const QString &reason)
{
    ProfileVerdict verdict;
    verdict.allowed = false;
    verdict.option = option;
    verdict.line = line;
    verdict.reason = reason;
    return verdict;
}

// Names an unknown option only when it looks like one: a word of key text
// must not reach the log.
QString unknownName(const QByteArray &name, bool isInline)
{
    if (!kOptionLike.match(QString::fromLatin1(name)).hasMatch())
        return QStringLiteral("(unknown)");
    return isInline ? QStringLiteral("<%1>").arg(QString::fromLatin1(name)) : QString::fromLatin1(name);
}

bool isNumber(const QByteArray &value, int *number)
{
    bool ok = false;
    *number = value.toInt(&ok);
    return ok && !value.isEmpty() && std::all_of(value.cbegin(), value.cend(), [](char c) { return c >= '0' && c <= '9'; });
}

// A port as a decimal number in range. OpenVPN checks none: getaddrinfo()
// keeps the low 16 bits of a larger number (65589 is 53) and takes service
// names.
bool isPort(const QByteArray &value, int lowest)
{
    int number = 0;
    return value.size() <= 5 && isNumber(value, &number) && number >= lowest && number <= 65535;
}

// OpenVPN's protocols (socket.c, proto_names) that make no server.
const QList<QByteArray> kClientProtocols{"udp", "udp4", "udp6", "tcp", "tcp4", "tcp6",
                                         "tcp-client", "tcp4-client", "tcp6-client"};

bool deviceExistsNow(const QByteArray &name)
{
    return QFileInfo::exists(QStringLiteral("/sys/class/net/") + QString::fromLatin1(name));
}

// Whether OpenVPN binds a local port for any connection of this profile
// (options.c, options_postprocess_mutate_ce): it does for local, lport or
// bind, and otherwise unless it is a client that pulls. nobind is not
// counted, as connection blocks inherit it only from the lines before them.
bool mayBindLocally(const QList<ConfigReader::Option> &options)
{
    bool pulls = false;
    bool bindRequested = false;
    for (const ConfigReader::Option &option : options) {
        const QList<QByteArray> words = CanonicalProfile::applied(option.words);
        const QByteArray &name = words.first();
        // OpenVPN skips "client x" under FORWARD_COMPATIBLE or "setenv opt".
        pulls = pulls || ((name == "client" || name == "pull") && words.size() == 1);
        bindRequested = bindRequested || name == "local" || name == "lport" || name == "bind";
    }
    return bindRequested || !pulls;
}

struct Context
{
    bool mayBind = true;
    DeviceExists deviceExists;
};

// The reason a value is refused, or null.
const char *checkValues(Rule rule, const ConfigReader::Option &line, const QList<QByteArray> &words,
                        const Context &context)
{
    const QByteArray value = words.value(1);
    int number = 0;
    switch (rule) {
    case Rule::Any:
    case Rule::InlineOrValue:
        return nullptr;
    case Rule::NoFile:
        return !line.isInline && words.size() > 1 ? kFileReason : nullptr;
    case Rule::InlineOnly:
        return line.isInline ? nullptr : kFileReason;
    case Rule::Connection:
        return line.isInline && !line.inConnection ? nullptr : "only as a block at the top level";
    case Rule::HttpProxy:
        if (!isPort(words.value(2), 1))
            return kPortReason;
        // Any other third word names the file OpenVPN reads the proxy's
        // password from; a method after auto is never used.
        return words.size() > 3 && words.at(3) != "auto" && words.at(3) != "auto-nct" ? kFileReason : nullptr;
    case Rule::SocksProxy:
        if (words.size() > 2 && !isPort(words.at(2), 1))
            return kPortReason;
        return words.size() > 3 ? kFileReason : nullptr;
    case Rule::Device:
        if (!kDevice.match(QString::fromLatin1(value)).hasMatch())
            return "device name not allowed";
        if (value != "tun" && value != "tap" && value != "null" && context.deviceExists(value))
            return "device in use";
        return nullptr;
    case Rule::DeviceType:
        return value == "tun" || value == "tap" ? nullptr : "device type not allowed";
    case Rule::Proto:
        return kClientProtocols.contains(value) ? nullptr : kListenReason;
    case Rule::Mode:
        return value == "p2p" ? nullptr : kListenReason;
    case Rule::Remote:
        if (words.size() > 2 && !isPort(words.at(2), 1))
            return kPortReason;
        return words.size() > 3 && !kClientProtocols.contains(words.at(3)) ? kListenReason : nullptr;
    case Rule::Port:
        // Without a bind it is only the server's port.
        return isPort(value, context.mayBind ? 1024 : 1) ? nullptr : kLocalPortReason;
    case Rule::LocalPort:
        return value == "0" || isPort(value, 1024) ? nullptr : kLocalPortReason;
    case Rule::RemotePort:
        return isPort(value, 1) ? nullptr : kPortReason;
    case Rule::Nice:
        // A member's OpenVPN must not run before everyone else's programs.
        return isNumber(value, &number) ? nullptr : "raises its priority";
    case Rule::Number:
        return isNumber(value, &number) ? nullptr : "not a number";
    case Rule::NotEmpty:
        return value.isEmpty() ? "empty value" : nullptr;
    case Rule::SetEnv: {
        const QString name = QString::fromLatin1(value);
        return kEnvironment.contains(value) || kPeerInfoVariable.match(name).hasMatch() ? nullptr
                                                                                        : "variable not allowed";
    }
    case Rule::SetEnvSafe:
        return kPlainName.match(QString::fromLatin1(value)).hasMatch() ? nullptr : "variable not allowed";
    }
    return nullptr;
}

} // namespace

ProfileVerdict check(const QByteArray &config, const DeviceExists &deviceExists)
{
    const ConfigReader::Result read = ConfigReader::read(config);
    if (read.problem != ConfigReader::Problem::None) {
        const QString option = read.name.isEmpty()
                                   ? QString()
                                   : unknownName(read.name, read.problem == ConfigReader::Problem::BlockNotClosed);
        return refuse(option, read.line, QString::fromLatin1(CanonicalProfile::describe(read.problem)));
    }
    Context context;
    context.mayBind = mayBindLocally(read.options);
    context.deviceExists = deviceExists ? deviceExists : deviceExistsNow;
    for (const ConfigReader::Option &line : read.options) {
        // OpenVPN applies "setenv opt X" as X when it knows X.
        const QList<QByteArray> words = CanonicalProfile::applied(line.words);
        const QByteArray &name = words.first();
        const Found found = find(name);
        if (!found.option)
            return refuse(unknownName(name, line.isInline), line.line, QStringLiteral("unknown option"));
        const QString shown = QString::fromLatin1(found.option->name);
        if (!found.optionClass->accepted)
            return refuse(shown, line.line, QString::fromLatin1(found.optionClass->what));
        if (line.inConnection && !kConnectionOptions.contains(name))
            return refuse(shown, line.line, QStringLiteral("not allowed in a connection block"));
        const Rule rule = found.option->rule;
        if (line.isInline && rule != Rule::InlineOnly && rule != Rule::NoFile && rule != Rule::InlineOrValue
            && rule != Rule::Connection)
            return refuse(QLatin1Char('<') + shown + QLatin1Char('>'), line.line, QStringLiteral("not allowed as a block"));
        if (const char *reason = checkValues(rule, line, words, context))
            return refuse(shown, line.line, QString::fromLatin1(reason));
        // Otherwise OpenVPN would not apply the option at all, or take it
        // for another one.
        const int count = words.size() - 1;
        if (count < found.option->least || count > found.option->most)
            return refuse(shown, line.line, QStringLiteral("wrong number of words"));
    }
    // What OpenVPN reads is written from these options; it must fit its lines.
    QByteArray canonical;
    int tooLong = 0;
    if (!CanonicalProfile::write(read.options, &canonical, &tooLong))
        return refuse(QString(), tooLong, QString::fromLatin1(CanonicalProfile::describe(ConfigReader::Problem::LineTooLong)));
    return ProfileVerdict();
}

} // namespace ProfileCheck
