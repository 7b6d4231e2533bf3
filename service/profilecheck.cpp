#include "profilecheck.h"

#include "configreader.h"
#include "linuxprofile.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace ProfileCheck {

namespace {

// What an option's values may be, beyond its class.
enum class Rule {
    Any,
    NoFile,        // a value is a file (auth-user-pass FILE); bare or inline is fine
    InlineOnly,    // the value is a file; the inline block is fine
    InlineOrValue, // the value is data (a fingerprint); inline is fine too
    Connection,    // <connection> block, top level only
    ProxyFile,     // http-proxy's third value is a file unless auto/auto-nct
    SocksFile,     // socks-proxy's third value is a file
    Device,        // tun, tap, null, or tunN/tapN held by nobody
    DeviceType,
    Proto,         // no *-server
    Mode,          // p2p only
    Port,          // local and remote port: no local port below 1024
    LocalPort,
    Nice,          // no raised priority
    SetEnv,        // named variables only; "setenv opt X" is X
    SetEnvSafe,    // OpenVPN prefixes OPENVPN_: any plain name
};

struct Option
{
    QByteArray name;
    Rule rule = Rule::Any;
};

struct OptionClass
{
    const char *what; // the refusal's reason; for accepted classes, only documentation
    bool accepted;
    QList<Option> options;
};

// One row per class of what an option can do, from OpenVPN 2.6's add_option().
// docs/service.md has the reasoning for each class.
const QList<OptionClass> &classes()
{
    static const QList<OptionClass> table = [] {
        QList<OptionClass> rows{
            {"where and how to reach the server", true,
             {{"remote"}, {"port", Rule::Port}, {"rport"}, {"lport", Rule::LocalPort}, {"local"}, {"bind"},
              {"nobind"}, {"proto", Rule::Proto}, {"proto-force"}, {"mode", Rule::Mode}, {"float"},
              {"remote-random"}, {"remote-random-hostname"}, {"resolv-retry"}, {"preresolve"},
              {"ip-remote-hint"}, {"connect-retry"}, {"connect-retry-max"}, {"connect-timeout"},
              {"server-poll-timeout"}, {"connection", Rule::Connection}, {"http-proxy", Rule::ProxyFile},
              {"http-proxy-option"}, {"http-proxy-retry"}, {"http-proxy-timeout"}, {"http-proxy-override"},
              {"socks-proxy", Rule::SocksFile}, {"socks-proxy-retry"}, {"explicit-exit-notify"}}},
            {"timers, retries, buffers and packet sizes", true,
             {{"keepalive"}, {"ping"}, {"ping-exit"}, {"ping-restart"}, {"ping-timer-rem"}, {"inactive"},
              {"session-timeout"}, {"hand-window"}, {"tran-window"}, {"tls-timeout"}, {"reneg-sec"},
              {"reneg-bytes"}, {"reneg-pkts"}, {"tun-mtu"}, {"tun-mtu-extra"}, {"tun-mtu-max"}, {"link-mtu"},
              {"udp-mtu"}, {"max-packet-size"}, {"fragment"}, {"mssfix"}, {"mtu-disc"}, {"mtu-test"},
              {"sndbuf"}, {"rcvbuf"}, {"socket-flags"}, {"fast-io"}, {"txqueuelen"}, {"shaper"},
              {"passtos"}, {"multihome"}, {"tcp-nodelay"}, {"mlock"}, {"nice", Rule::Nice},
              {"persist-key"}, {"persist-tun"}, {"persist-local-ip"}, {"persist-remote-ip"},
              {"remap-usr1"}, {"up-delay"}, {"up-restart"}, {"down-pre"}, {"route-delay"},
              {"replay-window"}, {"no-replay"}, {"mute-replay-warnings"}, {"disable-occ"},
              {"disable-dco"}, {"verb"}, {"mute"}, {"errors-to-stderr"}, {"suppress-timestamps"},
              {"status-version"}}},
            {"the tunnel device and what goes through it", true,
             {{"dev", Rule::Device}, {"dev-type", Rule::DeviceType}, {"topology"}, {"tun-ipv6"},
              {"ifconfig"}, {"ifconfig-ipv6"}, {"ifconfig-noexec"}, {"ifconfig-nowarn"}, {"lladdr"},
              {"route"}, {"route-ipv6"}, {"route-gateway"}, {"route-ipv6-gateway"}, {"route-metric"},
              {"route-noexec"}, {"route-nopull"}, {"max-routes"}, {"redirect-gateway"},
              {"redirect-private"}, {"block-ipv6"}, {"client-nat"}, {"dhcp-option"}, {"dns"},
              {"pull-filter"}, {"allow-pull-fqdn"}, {"allow-recursive-routing"}, {"route-method"}}},
            {"client role, keys, ciphers and server checks", true,
             {{"client"}, {"tls-client"}, {"pull"}, {"ca", Rule::InlineOnly}, {"cert", Rule::InlineOnly},
              {"key", Rule::InlineOnly}, {"extra-certs", Rule::InlineOnly}, {"pkcs12", Rule::InlineOnly},
              {"tls-auth", Rule::InlineOnly}, {"tls-crypt", Rule::InlineOnly},
              {"tls-crypt-v2", Rule::InlineOnly}, {"crl-verify", Rule::InlineOnly},
              {"secret", Rule::InlineOnly}, {"http-proxy-user-pass", Rule::InlineOnly},
              {"auth-user-pass", Rule::NoFile}, {"peer-fingerprint", Rule::InlineOrValue},
              {"verify-hash", Rule::InlineOrValue}, {"key-direction"}, {"cipher"}, {"data-ciphers"},
              {"ncp-ciphers"}, {"data-ciphers-fallback"}, {"auth"}, {"tls-cipher"}, {"tls-ciphersuites"},
              {"tls-groups"}, {"ecdh-curve"}, {"tls-cert-profile"}, {"tls-version-min"},
              {"tls-version-max"}, {"force-tls-key-material-export"}, {"keying-material-exporter"},
              {"remote-cert-tls"}, {"remote-cert-ku"}, {"remote-cert-eku"}, {"ns-cert-type"},
              {"verify-x509-name"}, {"x509-track"}, {"auth-nocache"}, {"auth-retry"},
              {"static-challenge"}, {"auth-token"}, {"auth-token-user"}, {"push-peer-info"},
              {"tls-exit"}, {"single-session"}}},
            {"compression (sending stays uncompressed)", true,
             {{"comp-lzo"}, {"compress"}, {"comp-noadapt"}, {"allow-compression"}}},
            {"environment and compatibility", true,
             {{"setenv", Rule::SetEnv}, {"setenv-safe", Rule::SetEnvSafe}, {"ignore-unknown-option"},
              {"compat-mode"}}},
            {"Windows only, left out on Linux", true, {}},
            {"runs a program", false,
             {{"up"}, {"down"}, {"route-up"}, {"route-pre-down"}, {"ipchange"}, {"tls-verify"},
              {"auth-user-pass-verify"}, {"client-connect"}, {"client-disconnect"},
              {"client-crresponse"}, {"learn-address"}, {"tls-crypt-v2-verify"}, {"iproute"},
              {"script-security"}}},
            {"loads code", false,
             {{"plugin"}, {"engine"}, {"providers"}, {"pkcs11-providers"}, {"pkcs11-id"},
              {"pkcs11-id-management"}, {"pkcs11-pin-cache"}, {"pkcs11-protected-authentication"},
              {"pkcs11-private-mode"}, {"pkcs11-cert-private"}}},
            {"reads or writes a file of the profile's choosing", false,
             {{"config"}, {"cd"}, {"chroot"}, {"writepid"}, {"log"}, {"log-append"}, {"status"},
              {"tmp-dir"}, {"dev-node"}, {"capath"}, {"replay-persist"}, {"askpass"}, {"memstats"},
              {"tls-export-cert"}, {"dh"}}},
            {"reaches the management channel", false,
             {{"management"}, {"management-client"}, {"management-client-user"},
              {"management-client-group"}, {"management-query-passwords"}, {"management-query-remote"},
              {"management-query-proxy"}, {"management-hold"}, {"management-signal"},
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
                for (const QByteArray &name : LinuxProfile::windowsOnlyOptions())
                    row.options.append({name});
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
        QList<QByteArray> words = option.words;
        if (words.size() > 2 && words.at(0) == "setenv" && words.at(1) == "opt")
            words = words.mid(2);
        const QByteArray &name = words.first();
        pulls = pulls || name == "client" || name == "pull";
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
    case Rule::ProxyFile:
        return words.size() > 3 && words.at(3) != "auto" && words.at(3) != "auto-nct" ? kFileReason : nullptr;
    case Rule::SocksFile:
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
        return value.endsWith("-server") ? kListenReason : nullptr;
    case Rule::Mode:
        return value == "p2p" ? nullptr : kListenReason;
    case Rule::Port:
        if (!context.mayBind || (isNumber(value, &number) && (number == 0 || number >= 1024)))
            return nullptr;
        return "local port below 1024";
    case Rule::LocalPort:
        return isNumber(value, &number) && (number == 0 || number >= 1024) ? nullptr : "local port below 1024";
    case Rule::Nice:
        // A member's OpenVPN must not run before everyone else's programs.
        return isNumber(value, &number) ? nullptr : "raises its priority";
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

const char *readProblem(ConfigReader::Problem problem)
{
    switch (problem) {
    case ConfigReader::Problem::None:
        break;
    case ConfigReader::Problem::NulByte:
        return "NUL byte";
    case ConfigReader::Problem::LineTooLong:
        return "line too long";
    case ConfigReader::Problem::OpenQuote:
        return "unbalanced quote";
    case ConfigReader::Problem::BlockNotClosed:
        return "block not closed";
    }
    return "";
}

} // namespace

ProfileVerdict check(const QByteArray &config, const DeviceExists &deviceExists)
{
    const ConfigReader::Result read = ConfigReader::read(config);
    if (read.problem != ConfigReader::Problem::None) {
        const QString option = read.block.isEmpty() ? QString() : unknownName(read.block, true);
        return refuse(option, read.line, QString::fromLatin1(readProblem(read.problem)));
    }
    Context context;
    context.mayBind = mayBindLocally(read.options);
    context.deviceExists = deviceExists ? deviceExists : deviceExistsNow;
    for (const ConfigReader::Option &line : read.options) {
        QList<QByteArray> words = line.words;
        // OpenVPN applies "setenv opt X" as X when it knows X.
        if (words.size() > 2 && words.at(0) == "setenv" && words.at(1) == "opt")
            words = words.mid(2);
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
    }
    return ProfileVerdict();
}

} // namespace ProfileCheck
