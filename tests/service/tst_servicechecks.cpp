// The service's own checks: which configurations an unprivileged caller may
// hand to a root OpenVPN, the canonical text OpenVPN reads on Linux, and
// which management sockets it may name.
#include "callerbudget.h"
#include "callercheck.h"
#include "configreader.h"
#include "canonicalprofile.h"
#include "profilecheck.h"
#include "providerprofiles.h"
#include "servicelog.h"

#include <QDir>
#include <QLocalServer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kCa[] = "<ca>\n-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n</ca>\n";

// Stand-ins for the key text a provider puts in its profiles.
const QHash<QByteArray, QByteArray> kPlaceholders{
    {"host", "vpn.example.test"},
    {"port", "1194"},
    {"tcp-port", "443"},
    {"server-name", "server_Xk3hQ"},
    {"ca", "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n"},
    {"cert", "-----BEGIN CERTIFICATE-----\nMIIBrDCCAVKgAwIBAgIR\n-----END CERTIFICATE-----\n"},
    {"key", "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49\n-----END PRIVATE KEY-----\n"},
    {"tls-auth", "-----BEGIN OpenVPN Static key V1-----\n6acef03f62675b4b\n-----END OpenVPN Static key V1-----\n"},
    {"tls-crypt", "-----BEGIN OpenVPN Static key V1-----\n0f4bd8fd0cb1f0e6\n-----END OpenVPN Static key V1-----\n"},
    {"tls-crypt-v2", "-----BEGIN OpenVPN tls-crypt-v2 client key-----\nZ8JuMrUFwxhs\n-----END OpenVPN tls-crypt-v2 client key-----\n"},
    {"crl", "-----BEGIN X509 CRL-----\nMIIBIjCByQIBATAKBggq\n-----END X509 CRL-----\n"},
};

// Someone else's tunnel.
bool deviceExists(const QByteArray &name)
{
    return name == "tun5";
}

QByteArray line(const QByteArray &option, int length, const QByteArray &end)
{
    return option + QByteArray(length - option.size(), ' ') + end;
}

QString openVpn()
{
    return QStandardPaths::findExecutable(QStringLiteral("openvpn"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
}

// Whether OpenVPN itself parses the text (a stand-alone mode after parsing
// stops it before it would connect).
bool openVpnParses(const QByteArray &config, QByteArray *output)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("profile.conf")));
    if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
        return false;
    file.close();
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(openVpn(), {QStringLiteral("--config"), file.fileName(), QStringLiteral("--show-digests")});
    process.waitForFinished(10000);
    *output = process.readAll().left(300);
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

class TestServiceChecks : public QObject
{
    Q_OBJECT

private slots:
    void clientProfilesPass_data();
    void clientProfilesPass();
    void unsafeProfilesAreRefused_data();
    void unsafeProfilesAreRefused();
    void refusalsNameNoContent();
    void linesSplitLikeOpenVpn_data();
    void linesSplitLikeOpenVpn();
    void linesOpenVpnStopsOn_data();
    void linesOpenVpnStopsOn();
    void canonicalText_data();
    void canonicalText();
    void canonicalTextReadsAsTheProfile_data();
    void canonicalTextReadsAsTheProfile();
    void canonicalTextParsesInOpenVpn_data();
    void canonicalTextParsesInOpenVpn();
    void managementSocket_data();
    void managementSocket();
    void groups();
    void callerTextIsEscapedForTheLog_data();
    void callerTextIsEscapedForTheLog();
    void throttledLinesAreCounted();
    void severalLinesAWindowPerKey();
    void connectionsAreCappedPerUser();
};

void TestServiceChecks::clientProfilesPass_data()
{
    QTest::addColumn<QByteArray>("config");
    for (const ProviderProfile &profile : ProviderProfiles::all())
        QTest::newRow(profile.style) << ProviderProfiles::fill(profile.text, kPlaceholders);
    // The profiles our tests, demo and benchmarks hand to OpenVPN.
    QTest::newRow("test server client") << QByteArray("client\ndev null\nproto udp\nremote 127.0.0.1 1194\nnobind\n"
                                                      "route-nopull\nauth-user-pass\nremote-cert-tls server\nverb 3\n")
                                               + kCa;
    QTest::newRow("gateway template filled in")
        << QByteArray("client\nremote 10.1.2.3 1194\nverify-x509-name 10.1.2.3 name\nsetenv GATEWAY_ADDRESS 10.1.2.3\n");
    QTest::newRow("comments, blanks, -- form")
        << QByteArray("# a comment\n; another\n\n   \n--client\nremote host.test 1194 # trailing\n--<ca>\nx\n</ca>\n");
    QTest::newRow("empty") << QByteArray();
    // Values that pass their option's rule.
    QTest::newRow("a free numbered device") << QByteArray("dev tun7\ndev-type tap\n");
    QTest::newRow("a client does not bind its port") << QByteArray("client\nport 443\nproto tcp-client\nremote a.test\n");
    QTest::newRow("a bound port above 1023") << QByteArray("lport 5000\nport 1194\nbind\nmode p2p\n");
    QTest::newRow("proxy found automatically") << QByteArray("http-proxy proxy.test 8080 auto-nct\n<http-proxy-user-pass>\nu\np\n</http-proxy-user-pass>\n");
    QTest::newRow("setenv: peer info and safe names")
        << QByteArray("setenv UV_ID 7\nsetenv IV_GUI_VER \"app 1.0\"\nsetenv-safe STYLE dark\nsetenv opt tls-version-min 1.2\n");
    QTest::newRow("inline credentials and fingerprint") << QByteArray("<auth-user-pass>\nu\np\n</auth-user-pass>\n<peer-fingerprint>\nAB:CD\n</peer-fingerprint>\n");
    QTest::newRow("lower priority") << QByteArray("nice 5\n");
    QTest::newRow("compression allowed both ways") << QByteArray("allow-compression yes\ncompress lz4-v2\n");
    // OpenVPN skips a byte-order mark and stops only when fgets() fills 256
    // bytes: the line and its line feed may take 255 (measured with 2.6.14).
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF" "client\n");
    QTest::newRow("254 bytes and LF") << line("verb 3", 254, "\n") + "client\n";
    QTest::newRow("253 bytes and CR LF") << line("verb 3", 253, "\r\n") + "client\n";
    QTest::newRow("255 bytes at the end") << "client\n" + line("verb 3", 255, "");
    // Our command line sets these after the profile, which loses its own.
    QTest::newRow("script-security without a script") << QByteArray("client\nscript-security 2\n");
    QTest::newRow("management flags we set too") << QByteArray("management-hold\nmanagement-query-passwords\nmanagement-client\n");
    // Ports in range; 0 lets the system choose a local port.
    QTest::newRow("ports at the ends of the range")
        << QByteArray("lport 0\nrport 65535\nremote a.test 1 udp6\nhttp-proxy p.test 65535\n");
    QTest::newRow("every client protocol")
        << QByteArray("proto udp\nproto udp4\nproto udp6\nproto tcp\nproto tcp4\nproto tcp6\nproto tcp-client\n"
                      "proto tcp4-client\nproto tcp6-client\nproto-force udp\n");
    QTest::newRow("socks proxy without a file") << QByteArray("socks-proxy p.test 1080\nsocks-proxy p.test\n");
    // Read as OpenVPN reads them, these are harmless.
    QTest::newRow("backslash and blank before a word") << QByteArray("allow-compression \\ yes\n");
    QTest::newRow("trailing backslash") << QByteArray("client \\\n");
    QTest::newRow("escaped comment sign") << QByteArray("client \\# x\n");
    QTest::newRow("16 words") << QByteArray("redirect-gateway def1 a b c d e f g h i j k l m n # more\n");
}

void TestServiceChecks::clientProfilesPass()
{
    QFETCH(QByteArray, config);
    const ProfileVerdict verdict = ProfileCheck::check(config, deviceExists);
    QVERIFY2(verdict.allowed, qPrintable(QStringLiteral("%1 line %2: %3").arg(verdict.option).arg(verdict.line).arg(verdict.reason)));
}

void TestServiceChecks::unsafeProfilesAreRefused_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("option");
    QTest::addColumn<int>("line");
    const QByteArray head("client\ndev tun\n");
    // One option with a value of each refused class.
    const QStringList refused{
        "up", "down", "route-up", "route-pre-down", "ipchange", "tls-verify", "auth-user-pass-verify",
        "learn-address", "client-connect", "tls-crypt-v2-verify", "iproute", "script-security",
        "plugin", "engine", "providers", "pkcs11-providers",
        "config", "cd", "chroot", "writepid", "log", "log-append", "status", "tmp-dir", "dev-node", "capath",
        "replay-persist", "askpass", "tls-export-cert", "dh",
        "management", "management-client-user", "management-external-key", "echo",
        "daemon", "syslog", "user", "group", "mark", "bind-dev", "machine-readable-output",
        "server", "tls-server", "push", "client-config-dir", "ifconfig-pool-persist", "port-share",
        "genkey", "mktun", "show-ciphers", "test-crypto",
        // the file forms of what is accepted inline
        "ca", "cert", "key", "extra-certs", "pkcs12", "tls-auth", "tls-crypt", "tls-crypt-v2", "crl-verify",
        "secret", "http-proxy-user-pass", "auth-user-pass"};
    for (const QString &option : refused)
        QTest::newRow(qPrintable(option)) << head + option.toUtf8() + " /tmp/x\n" << option << 3;
    QTest::newRow("unknown") << head + "no-such-option\n" << "no-such-option" << 3;
    QTest::newRow("removed from OpenVPN") << QByteArray("keysize 256\n") << "keysize" << 1;
    QTest::newRow("not a block") << QByteArray("<verb>\n3\n</verb>\n") << "<verb>" << 1;
    QTest::newRow("quoted name") << QByteArray("\"plugin\" x.so\n") << "plugin" << 1;
    QTest::newRow("single-quoted name") << QByteArray("'up' /bin/true\n") << "up" << 1;
    QTest::newRow("escaped name") << QByteArray("plug\\in x.so\n") << "plugin" << 1;
    QTest::newRow("-- form") << QByteArray("--plugin x.so\n") << "plugin" << 1;
    QTest::newRow("CR line ends") << QByteArray("client\r\nup /bin/true\r\n") << "up" << 2;
    QTest::newRow("hidden by setenv opt") << QByteArray("setenv opt plugin x.so\n") << "plugin" << 1;
    QTest::newRow("after a closed block") << QByteArray(kCa) + "up /bin/true\n" << "up" << 6;
    QTest::newRow("after a byte-order mark") << QByteArray("\xEF\xBB\xBFup /bin/true\n") << "up" << 1;
    QTest::newRow("unclosed block") << QByteArray("<ca>\nup /bin/true\n") << "<ca>" << 1;
    QTest::newRow("block opener with a word") << QByteArray("<ca> x\n") << "(unknown)" << 1;
    // <connection> blocks: their options are checked, and only those OpenVPN takes there.
    QTest::newRow("script in a connection") << QByteArray("client\n<connection>\nremote a.test\nup /bin/true\n</connection>\n") << "up" << 4;
    QTest::newRow("setenv opt in a connection") << QByteArray("<connection>\nremote a.test\nsetenv opt plugin x.so\n</connection>\n") << "plugin" << 3;
    QTest::newRow("top-level only option in a connection") << QByteArray("<connection>\nremote a.test\ndev tun5\n</connection>\n") << "dev" << 3;
    QTest::newRow("key file in a connection") << QByteArray("<connection>\nremote a.test\ntls-crypt /root/k\n</connection>\n") << "tls-crypt" << 3;
    QTest::newRow("connection closed inside a block")
        << QByteArray("<connection>\nremote a.test\n<tls-crypt>\n</connection>\n</tls-crypt>\nup /bin/true\n") << "<tls-crypt>" << 3;
    QTest::newRow("nested connection") << QByteArray("<connection>\n<connection>\nremote a\n</connection>\n</connection>\n") << "<connection>" << 2;
    QTest::newRow("connection as a line") << QByteArray("connection x\n") << "connection" << 1;
    // setenv: nothing a loader or a shell reads.
    for (const char *variable : {"LD_PRELOAD", "LD_LIBRARY_PATH", "PATH", "IFS", "BASH_ENV", "ENV", "SHELLOPTS"})
        QTest::newRow(qPrintable(QStringLiteral("setenv %1").arg(QLatin1String(variable))))
            << "setenv " + QByteArray(variable) + " /tmp/x\n" << "setenv" << 1;
    QTest::newRow("setenv opt alone") << QByteArray("setenv opt\n") << "setenv" << 1;
    QTest::newRow("setenv-safe odd name") << QByteArray("setenv-safe A=B x\n") << "setenv-safe" << 1;
    // dev: only names that no tool reads as an option and nobody else holds.
    for (const char *device : {"-x", "eth0", "lo", "tun0a", "tun1234567890123", "tunnel", "\"\""})
        QTest::newRow(qPrintable(QStringLiteral("dev %1").arg(QLatin1String(device)))) << "dev " + QByteArray(device) + "\n" << "dev" << 1;
    QTest::newRow("someone else's device") << QByteArray("dev tun5\n") << "dev" << 1;
    QTest::newRow("dev-type null") << QByteArray("dev-type null\n") << "dev-type" << 1;
    // Client only: nothing listens, no local port below 1024.
    for (const char *proto : {"tcp-server", "tcp4-server", "tcp6-server"})
        QTest::newRow(proto) << "proto " + QByteArray(proto) + "\n" << "proto" << 1;
    QTest::newRow("mode server") << QByteArray("mode server\n") << "mode" << 1;
    QTest::newRow("lport 80") << QByteArray("client\nlport 80\n") << "lport" << 2;
    QTest::newRow("lport by service name") << QByteArray("client\nlport http\n") << "lport" << 2;
    QTest::newRow("port 80 without pull") << QByteArray("dev tun\nport 80\nremote a.test\n") << "port" << 2;
    QTest::newRow("port 53 with bind") << QByteArray("client\nbind\nport 53\n") << "port" << 3;
    QTest::newRow("port 53 with local") << QByteArray("client\n<connection>\nremote a.test\nlocal 127.0.0.1\nport 53\n</connection>\n") << "port" << 5;
    QTest::newRow("port by service name, bound") << QByteArray("port https\n") << "port" << 1;
    QTest::newRow("proxy password file") << QByteArray("http-proxy p.test 8080 /root/pass basic\n") << "http-proxy" << 1;
    QTest::newRow("socks password file") << QByteArray("socks-proxy p.test 1080 /root/pass\n") << "socks-proxy" << 1;
    QTest::newRow("higher priority") << QByteArray("nice -10\n") << "nice" << 1;
    QTest::newRow("higher priority, quoted") << QByteArray("nice \" -10\"\n") << "nice" << 1;
    // What OpenVPN would read differently from the check: over-long lines
    // (it stops, or splits them inside blocks), NUL bytes, open quotes.
    QTest::newRow("255 bytes and LF") << line("verb 3", 255, "\n") << "" << 1;
    QTest::newRow("254 bytes and CR LF") << "client\n" + line("verb 3", 254, "\r\n") << "" << 2;
    QTest::newRow("256 bytes at the end") << line("verb 3", 256, "") << "" << 1;
    QTest::newRow("byte-order mark counts") << "\xEF\xBB\xBF" + line("verb 3", 252, "\n") << "" << 1;
    QTest::newRow("long line in a block") << "<ca>\n" + line("x", 255, "\n") + "</ca>\n" << "" << 2;
    QTest::newRow("NUL byte") << QByteArray("client\n\0up /bin/true\n", 21) << "" << 2;
    QTest::newRow("open quote") << QByteArray("remote \"host\n") << "" << 1;
    // Seen by the check as one thing, by OpenVPN as another: a client
    // role it ignores, a port that wraps, a backslash and a blank it skips.
    QTest::newRow("setenv opt client with a word") << QByteArray("setenv opt client x\nport 53\n") << "client" << 1;
    QTest::newRow("pull with a word") << QByteArray("pull x\nport 53\n") << "pull" << 1;
    QTest::newRow("client with a word after FORWARD_COMPATIBLE")
        << QByteArray("setenv FORWARD_COMPATIBLE 1\nclient x\nport 53\n") << "client" << 2;
    QTest::newRow("client with a word, unknown options ignored")
        << QByteArray("ignore-unknown-option client\nclient x\nport 53\n") << "client" << 2;
    QTest::newRow("lport 65589") << QByteArray("client\nlport 65589\n") << "lport" << 2;
    QTest::newRow("lport 65616") << QByteArray("client\nlport 65616\n") << "lport" << 2;
    QTest::newRow("port 65589") << QByteArray("client\nport 65589\n") << "port" << 2;
    QTest::newRow("setenv opt lport 65589") << QByteArray("client\nsetenv opt lport 65589\n") << "lport" << 2;
    QTest::newRow("wrapped port in a connection")
        << QByteArray("client\n<connection>\nremote a.test\nlport 65589\n</connection>\n") << "lport" << 4;
    QTest::newRow("remote port wraps") << QByteArray("client\nremote a.test 65589\n") << "remote" << 2;
    QTest::newRow("remote port by name") << QByteArray("client\nremote a.test https\n") << "remote" << 2;
    QTest::newRow("rport 0") << QByteArray("client\nrport 0\n") << "rport" << 2;
    QTest::newRow("proxy port wraps") << QByteArray("http-proxy p.test 65616\n") << "http-proxy" << 1;
    QTest::newRow("socks port wraps") << QByteArray("socks-proxy p.test 65616\n") << "socks-proxy" << 1;
    QTest::newRow("remote listening") << QByteArray("client\nremote a.test 443 tcp-server\n") << "remote" << 2;
    QTest::newRow("protocol in capitals") << QByteArray("proto TCP\n") << "proto" << 1;
    for (const char *form : {"proto \\ 'tcp-server'", "proto \\ \"tcp-server\"", "proto \\\t'tcp4-server'",
                             "setenv opt proto \\ 'tcp-server'"})
        QTest::newRow(form) << "client\n" + QByteArray(form) + "\nlport 65979\n" << "proto" << 2;
    QTest::newRow("proxy password file behind a backslash")
        << QByteArray("http-proxy 127.0.0.1 \\ \"8080\"/some/root-only/file\n") << "http-proxy" << 1;
    QTest::newRow("socks password file behind a backslash")
        << QByteArray("socks-proxy 127.0.0.1 \\ \"1080\"/etc/shadow\n") << "socks-proxy" << 1;
    QTest::newRow("proxy with a method after a file") << QByteArray("http-proxy p.test 8080 stdin basic\n") << "http-proxy" << 1;
    QTest::newRow("client role with a word") << QByteArray("client x\n") << "client" << 1;
    QTest::newRow("a timer without its value") << QByteArray("keepalive 10\n") << "keepalive" << 1;
    QTest::newRow("empty server name") << QByteArray("verify-x509-name \"\" name\n") << "verify-x509-name" << 1;
    QTest::newRow("script-security with a word") << QByteArray("script-security 2 system\n") << "script-security" << 1;
    // Lines OpenVPN stops on or reads in part: refused with their line.
    QTest::newRow("bad backslash") << QByteArray("client\nremote a\\.test\n") << "remote" << 2;
    QTest::newRow("escaped block opener") << QByteArray("\\<ca>\nup /bin/true\n</ca>\n") << "(unknown)" << 1;
    QTest::newRow("escape inside a block opener") << QByteArray("<c\\a>\nup /bin/true\n</ca>\n") << "(unknown)" << 1;
    QTest::newRow("escaped comment sign inside a word") << QByteArray("verb 3\\#\n") << "verb" << 1;
    QTest::newRow("backslash at the line end") << QByteArray("client\nremote a.test\\\n") << "remote" << 2;
    QTest::newRow("17 words") << QByteArray("redirect-gateway def1 a b c d e f g h i j k l m n o\n") << "redirect-gateway" << 1;
    QTest::newRow("a word after 16 that hides a quote")
        << QByteArray("redirect-gateway def1 a b c d e f g h i j k l m n \"o\n") << "redirect-gateway" << 1;
    // The text OpenVPN reads quotes every word: a line that would not fit then.
    QTest::newRow("too long once quoted") << "client\nsetenv UV_X '" + QByteArray(200, '"') + "'\n" << "" << 2;
}

void TestServiceChecks::unsafeProfilesAreRefused()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, option);
    QFETCH(int, line);
    const ProfileVerdict verdict = ProfileCheck::check(config, deviceExists);
    QVERIFY(!verdict.allowed);
    QCOMPARE(verdict.option, option);
    QCOMPARE(verdict.line, line);
    QVERIFY(!verdict.reason.isEmpty());
}

void TestServiceChecks::refusalsNameNoContent()
{
    // A key pasted outside its block, or control characters in a name, must
    // not reach the log: only option names and fixed texts do.
    const QList<QByteArray> configs{"MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC\n",
                                    "client\nup\x1b[2J\n", "plugin\r\n\x1b]0;x\x07 x.so\n", "<secret-key-MIIEvQ>\nx\n</secret-key-MIIEvQ>\n"};
    for (const QByteArray &config : configs) {
        const ProfileVerdict verdict = ProfileCheck::check(config, deviceExists);
        QVERIFY(!verdict.allowed);
        const QString logged = verdict.option + verdict.reason;
        QVERIFY2(!logged.contains(QLatin1String("MIIEvQ")), qPrintable(logged));
        for (const QChar c : logged)
            QVERIFY2(c.isPrint(), qPrintable(logged));
    }
}

void TestServiceChecks::linesSplitLikeOpenVpn_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QList<QByteArray>>("words");
    QTest::newRow("blanks") << QByteArray(" \tremote  a\tb \r") << QList<QByteArray>{"remote", "a", "b"};
    QTest::newRow("double quotes") << QByteArray("x \"a b\" c") << QList<QByteArray>{"x", "a b", "c"};
    QTest::newRow("escapes in quotes") << QByteArray("x \"a\\\"b\\\\\"") << QList<QByteArray>{"x", "a\"b\\"};
    QTest::newRow("single quotes keep backslashes") << QByteArray("x 'a\\b'") << QList<QByteArray>{"x", "a\\b"};
    QTest::newRow("escaped blank") << QByteArray("x a\\ b") << QList<QByteArray>{"x", "a b"};
    QTest::newRow("comment mid-line") << QByteArray("x a #b c") << QList<QByteArray>{"x", "a"};
    QTest::newRow("semicolon inside a word") << QByteArray("x a;b") << QList<QByteArray>{"x", "a;b"};
    // A backslash and a blank before a word are skipped together: a quote
    // then opens a quoted word, '#' or ';' a comment.
    QTest::newRow("backslash and blank, then a quote") << QByteArray("x \\ \"a b\"c") << QList<QByteArray>{"x", "a b", "c"};
    QTest::newRow("backslash and blank, then a comment") << QByteArray("x \\ #y") << QList<QByteArray>{"x"};
    QTest::newRow("escaped comment sign") << QByteArray("x \\#y z") << QList<QByteArray>{"x"};
    QTest::newRow("trailing backslash") << QByteArray("x \\") << QList<QByteArray>{"x"};
    QTest::newRow("escaped quote starts a plain word") << QByteArray("x \\\"a") << QList<QByteArray>{"x", "\"a"};
    QTest::newRow("empty quoted words") << QByteArray("x \"\" ''") << QList<QByteArray>{"x", "", ""};
    QTest::newRow("backslash before CR") << QByteArray("x a\\\r") << QList<QByteArray>{"x", "a\r"};
    QTest::newRow("no-break space is no blank") << QByteArray("x a\xA0" "b") << QList<QByteArray>{"x", "a\xA0" "b"};
}

void TestServiceChecks::linesSplitLikeOpenVpn()
{
    QFETCH(QByteArray, line);
    QFETCH(QList<QByteArray>, words);
    QList<QByteArray> split;
    QVERIFY(ConfigReader::splitLine(line, &split));
    QCOMPARE(split, words);
}

void TestServiceChecks::linesOpenVpnStopsOn_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("problem");
    const int badBackslash = int(ConfigReader::Problem::BadBackslash);
    QTest::newRow("backslash before a letter") << QByteArray("x a\\b") << badBackslash;
    QTest::newRow("backslash before a block opener") << QByteArray("\\<ca>") << badBackslash;
    QTest::newRow("backslash before a single quote") << QByteArray("x \\'a'") << badBackslash;
    QTest::newRow("backslash before '#' in a word") << QByteArray("x a\\#") << badBackslash;
    QTest::newRow("backslash at the end of a word") << QByteArray("x a\\") << badBackslash;
    QTest::newRow("open double quote") << QByteArray("x \"a") << int(ConfigReader::Problem::OpenQuote);
    QTest::newRow("escaped closing quote") << QByteArray("x \"a\\\"") << int(ConfigReader::Problem::OpenQuote);
    QTest::newRow("open single quote") << QByteArray("x 'a\\' 'b") << int(ConfigReader::Problem::OpenQuote);
    QTest::newRow("17 words") << QByteArray("a b c d e f g h i j k l m n o p q") << int(ConfigReader::Problem::TooManyWords);
    QTest::newRow("a bad 17th word") << QByteArray("a b c d e f g h i j k l m n o p q\\r")
                                     << int(ConfigReader::Problem::TooManyWords);
}

void TestServiceChecks::linesOpenVpnStopsOn()
{
    QFETCH(QByteArray, line);
    QFETCH(int, problem);
    QList<QByteArray> words;
    ConfigReader::Problem found = ConfigReader::Problem::None;
    QVERIFY(!ConfigReader::splitLine(line, &words, &found));
    QCOMPARE(int(found), problem);
}

void TestServiceChecks::canonicalText_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QByteArray>("canonical");
    QTest::newRow("Windows-only options left out, lines kept")
        << QByteArray("client\nblock-outside-dns\r\n--register-dns\n\"ip-win32\" dynamic\nsetenv opt tap-sleep 1\nverb 3\n")
        << QByteArray("\"client\"\n\n\n\n\n\"verb\" \"3\"\n");
    QTest::newRow("sending uncompressed")
        << QByteArray("allow-compression yes # the server wants it\nsetenv opt allow-compression yes\n"
                      "allow-compression \\ yes\ncomp-lzo\n")
        << QByteArray("\"allow-compression\" \"asym\"\n\"setenv\" \"opt\" \"allow-compression\" \"asym\"\n"
                      "\"allow-compression\" \"asym\"\n\"comp-lzo\"\n");
    QTest::newRow("set on our command line, left out")
        << QByteArray("script-security 2\nsetenv opt management-hold\nclient\n") << QByteArray("\n\n\"client\"\n");
    QTest::newRow("text in blocks as read")
        << QByteArray("<ca>\nblock-outside-dns\nallow-compression yes\n</ca>\nallow-compression asym\n")
        << QByteArray("\"<ca>\"\nblock-outside-dns\nallow-compression yes\n</ca>\n\"allow-compression\" \"asym\"\n");
    QTest::newRow("comments left out") << QByteArray("# block-outside-dns\n") << QByteArray();
    QTest::newRow("quotes and backslashes escaped")
        << QByteArray("setenv UV_A 'a\"b\\c'\nremote \\ \"x y\"\n")
        << QByteArray("\"setenv\" \"UV_A\" \"a\\\"b\\\\c\"\n\"remote\" \"x y\"\n");
    QTest::newRow("connection blocks")
        << QByteArray("client\n<connection>\nremote a 1194\n\n</connection>\n<connection>\nremote b\n<tls-auth>\nk\n"
                      "</tls-auth>\n</connection>\nverb 3\n")
        << QByteArray("\"client\"\n\"<connection>\"\n\"remote\" \"a\" \"1194\"\n</connection>\n\n\"<connection>\"\n"
                      "\"remote\" \"b\"\n\"<tls-auth>\"\nk\n</tls-auth>\n</connection>\n\"verb\" \"3\"\n");
    QTest::newRow("byte-order mark and CR LF")
        << QByteArray("\xEF\xBB\xBF" "client\r\nverb 3 \\\r\n") << QByteArray("\"client\"\n\"verb\" \"3\"\n");
}

void TestServiceChecks::canonicalText()
{
    QFETCH(QByteArray, config);
    QFETCH(QByteArray, canonical);
    QByteArray text;
    QString problem;
    QVERIFY2(CanonicalProfile::fromProfile(config, &text, &problem), qPrintable(problem));
    QCOMPARE(text, canonical);
}

void TestServiceChecks::canonicalTextReadsAsTheProfile_data()
{
    QTest::addColumn<QByteArray>("config");
    for (const ProviderProfile &profile : ProviderProfiles::all())
        QTest::newRow(profile.style) << ProviderProfiles::fill(profile.text, kPlaceholders);
    // Whether refused or not: the text OpenVPN would read holds the options
    // that were read, no more and no other.
    QTest::newRow("setenv opt client with a word") << QByteArray("setenv opt client x\nport 53\n");
    QTest::newRow("wrapping ports") << QByteArray("client\nlport 65589\n<connection>\nremote a 65616\n</connection>\n");
    QTest::newRow("backslash and blank before a quote")
        << QByteArray("proto \\ 'tcp-server'\nproto \\\t\"tcp4-server\"\nallow-compression \\ yes\n");
    QTest::newRow("proxy file behind a backslash") << QByteArray("http-proxy 127.0.0.1 \\ \"8080\"/some/root-only/file\n");
    QTest::newRow("escaped comment signs") << QByteArray("verb 3 \\# x\nclient \\;y\n");
    QTest::newRow("trailing backslashes") << QByteArray("client \\\nverb 3 \\\r\n");
    QTest::newRow("16 words") << QByteArray("redirect-gateway def1 a b c d e f g h i j k l m n # o p\n");
    QTest::newRow("quotes, backslashes and blanks in words")
        << QByteArray("setenv UV_A 'a\"b\\c'\nsetenv UV_B \"x\\\\y\\\"z\"\nsetenv UV_C a\\ b\\ \\ c\nremote \"\" ''\nremote a\"b\n");
    QTest::newRow("CR in a word") << QByteArray("setenv UV_A a\\\r\n");
    QTest::newRow("blocks keep their text")
        << QByteArray("<ca>\n  \"x\\ y' \n#z\n</cax\n</ca> trailing\n--<tls-auth>\nk\r\n</tls-auth>\n");
    QTest::newRow("connection blocks with a block inside")
        << QByteArray("client\n<connection>\nremote a 1194\n# c\n<tls-crypt>\nk\n</tls-crypt>\n</connection>\n"
                      "<connection>\nremote b\n</connection>\n\nverb 3\n");
}

void TestServiceChecks::canonicalTextReadsAsTheProfile()
{
    QFETCH(QByteArray, config);
    const ConfigReader::Result read = ConfigReader::read(config);
    QCOMPARE(int(read.problem), int(ConfigReader::Problem::None));
    QByteArray text;
    int tooLong = 0;
    QVERIFY(CanonicalProfile::write(read.options, &text, &tooLong));
    const ConfigReader::Result again = ConfigReader::read(text);
    QCOMPARE(int(again.problem), int(ConfigReader::Problem::None));
    // canonicalText() shows what forOpenVpn() leaves out and changes.
    const QList<ConfigReader::Option> given = CanonicalProfile::forOpenVpn(read.options);
    QCOMPARE(again.options.size(), given.size());
    for (int i = 0; i < given.size(); ++i) {
        const ConfigReader::Option &first = given.at(i);
        const ConfigReader::Option &second = again.options.at(i);
        QCOMPARE(second.words, first.words);
        QCOMPARE(second.line, first.line);
        QCOMPARE(second.isInline, first.isInline);
        QCOMPARE(second.inConnection, first.inConnection);
    }
}

void TestServiceChecks::canonicalTextParsesInOpenVpn_data()
{
    QTest::addColumn<QByteArray>("config");
    for (const ProviderProfile &profile : ProviderProfiles::all())
        QTest::newRow(profile.style) << ProviderProfiles::fill(profile.text, kPlaceholders);
    QTest::newRow("every Windows-only option")
        << QByteArray("client\ndev tun\nremote a.test\nblock-outside-dns\nregister-dns\nip-win32 dynamic\ntap-sleep 1\n"
                      "dhcp-renew\ndhcp-release\ndhcp-pre-release\nwindows-driver wintun\nwin-sys env\n"
                      "show-net-up\npause-exit\ncryptoapicert \"SUBJ:Me\"\n");
}

void TestServiceChecks::canonicalTextParsesInOpenVpn()
{
    QFETCH(QByteArray, config);
    if (openVpn().isEmpty())
        QSKIP("openvpn is not installed");
    QVERIFY(ProfileCheck::check(config, deviceExists).allowed);
    QByteArray text;
    QString problem;
    QVERIFY2(CanonicalProfile::fromProfile(config, &text, &problem), qPrintable(problem));
    QByteArray output;
    QVERIFY2(openVpnParses(text, &output), output.constData());
}

void TestServiceChecks::managementSocket_data()
{
    QTest::addColumn<QString>("layout"); // how the fixture arranges the folder
    QTest::addColumn<QString>("problem");
    QTest::newRow("private socket") << "ok" << "";
    QTest::newRow("folder open to the group") << "folder-0750" << "folder is open to others (mode 750)";
    QTest::newRow("folder open to all") << "folder-0755" << "folder is open to others (mode 755)";
    QTest::newRow("a plain file") << "file" << "not a socket";
    QTest::newRow("a link to a socket") << "symlink" << "not a socket";
    QTest::newRow("a folder behind a link") << "folder-symlink" << "folder is not a directory";
    QTest::newRow("nothing there") << "missing" << "no such socket";
    QTest::newRow("relative") << "relative" << "not an absolute path";
    QTest::newRow("someone else's socket") << "other-owner" << "socket belongs to uid 64011";
    QTest::newRow("someone else's folder") << "other-folder" << "folder belongs to uid 64011";
}

void TestServiceChecks::managementSocket()
{
    QFETCH(QString, layout);
    QFETCH(QString, problem);
    if (layout.startsWith(QLatin1String("other")) && ::geteuid() != 0)
        QSKIP("giving files away needs root");
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("private"));
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QString path = QDir(folder).filePath(QStringLiteral("management"));
    QLocalServer server;
    QVERIFY(server.listen(path));
    const QByteArray nativeFolder = QFile::encodeName(folder);
    if (layout == QLatin1String("folder-0750"))
        QCOMPARE(::chmod(nativeFolder.constData(), 0750), 0);
    else if (layout == QLatin1String("folder-0755"))
        QCOMPARE(::chmod(nativeFolder.constData(), 0755), 0);
    else if (layout == QLatin1String("file")) {
        path = QDir(folder).filePath(QStringLiteral("file"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (layout == QLatin1String("symlink")) {
        path = QDir(folder).filePath(QStringLiteral("link"));
        QVERIFY(QFile::link(server.fullServerName(), path));
    } else if (layout == QLatin1String("folder-symlink")) {
        QVERIFY(QFile::link(folder, dir.filePath(QStringLiteral("linked"))));
        path = dir.filePath(QStringLiteral("linked/management"));
    } else if (layout == QLatin1String("missing")) {
        path = QDir(folder).filePath(QStringLiteral("none"));
    } else if (layout == QLatin1String("relative")) {
        path = QStringLiteral("private/management");
    } else if (layout == QLatin1String("other-owner")) {
        QCOMPARE(::lchown(QFile::encodeName(path).constData(), 64011, 64011), 0);
    } else if (layout == QLatin1String("other-folder")) {
        QCOMPARE(::chown(nativeFolder.constData(), 64011, 64011), 0);
    }
    QCOMPARE(CallerCheck::managementSocketProblem(path, ::geteuid()), problem);
}

void TestServiceChecks::groups()
{
    gid_t gid = 0;
    QVERIFY(CallerCheck::resolveGroup(QStringLiteral("64100"), &gid));
    QCOMPARE(gid, gid_t(64100));
    QVERIFY(CallerCheck::resolveGroup(QStringLiteral("root"), &gid));
    QCOMPARE(gid, gid_t(0));
    QVERIFY(!CallerCheck::resolveGroup(QStringLiteral("no-such-group-here"), &gid));

    PeerCredentials member;
    member.uid = 1000;
    member.gid = 1000;
    member.groups = {24, 64100};
    QVERIFY(CallerCheck::mayUseService(member, 64100));
    QVERIFY(!CallerCheck::mayUseService(member, 64101));
    PeerCredentials primary{0, 1000, 64100, {}};
    QVERIFY(CallerCheck::mayUseService(primary, 64100));
    PeerCredentials root{0, 0, 0, {}};
    QVERIFY(CallerCheck::mayUseService(root, 64100));
}

void TestServiceChecks::callerTextIsEscapedForTheLog_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("logged");
    QTest::newRow("plain path") << "/run/user/1000/q/management" << "/run/user/1000/q/management";
    QTest::newRow("line feed") << "/a\nCaller Refused: uid 0" << "/a\\x0aCaller Refused: uid 0";
    QTest::newRow("carriage return, tab, escape") << "a\rb\tc\x1b[2J" << "a\\x0db\\x09c\\x1b[2J";
    QTest::newRow("delete and C1 controls") << QString::fromUtf8("a\x7f\xc2\x85" "b") << "a\\x7f\\x85b";
    QTest::newRow("unicode line separators") << QString::fromUtf8("a\xe2\x80\xa8" "b\xe2\x80\xa9") << "a\\u2028b\\u2029";
    // A backslash of the caller's own cannot pass for one of our escapes.
    QTest::newRow("backslash") << "a\\x0ab" << "a\\\\x0ab";
    QTest::newRow("other unicode kept") << QString::fromUtf8("/home/j\xc3\xbcrgen") << QString::fromUtf8("/home/j\xc3\xbcrgen");
    // Bidirectional controls would show a line other than what it holds.
    QTest::newRow("bidirectional controls")
        << QString::fromUtf8("a\xe2\x80\xaa" "b\xe2\x80\xae" "c\xe2\x81\xa6" "d\xe2\x81\xa9" "e\xe2\x80\xa9\xe2\x81\xaa")
        << QString::fromUtf8("a\\u202ab\\u202ec\\u2066d\\u2069e\\u2029\xe2\x81\xaa");
    // Only a prefix, and how long the text was.
    const QString kept(ServiceLog::kMaxLoggedChars, QLatin1Char('x'));
    QTest::newRow("at the cap") << kept << kept;
    QTest::newRow("past the cap") << kept + QStringLiteral("\nForged") << kept + QStringLiteral("... (%1 characters)").arg(kept.size() + 7);
    QTest::newRow("a megabyte") << QString(1 << 20, QLatin1Char('/')) << QString(ServiceLog::kMaxLoggedChars, QLatin1Char('/')) + QStringLiteral("... (1048576 characters)");
    // An escape that would pass the cap counts by its source character.
    QTest::newRow("escapes near the cap") << QString(ServiceLog::kMaxLoggedChars - 1, QLatin1Char('x')) + QStringLiteral("\n\n")
                                          << QString(ServiceLog::kMaxLoggedChars - 1, QLatin1Char('x')) + QStringLiteral("\\x0a... (%1 characters)").arg(ServiceLog::kMaxLoggedChars + 1);
}

void TestServiceChecks::callerTextIsEscapedForTheLog()
{
    QFETCH(QString, text);
    QFETCH(QString, logged);
    QCOMPARE(ServiceLog::escaped(text), logged);
}

void TestServiceChecks::throttledLinesAreCounted()
{
    LogThrottle throttle(200);
    int heldBack = -1;
    QVERIFY(throttle.allow(1000, &heldBack));
    QCOMPARE(heldBack, 0);
    for (int i = 0; i < 3; ++i)
        QVERIFY(!throttle.allow(1000, &heldBack));
    QVERIFY(throttle.allow(1001, &heldBack)); // each key has its own window
    QCOMPARE(heldBack, 0);
    QTest::qWait(250);
    QVERIFY(throttle.allow(1000, &heldBack));
    QCOMPARE(heldBack, 3);
    QCOMPARE(LogThrottle::note(heldBack), QStringLiteral(" (3 more held back)"));
    QCOMPARE(LogThrottle::note(0), QString());
}

void TestServiceChecks::severalLinesAWindowPerKey()
{
    // A member's share: three lines a window, then one count on the next that passes.
    LogThrottle throttle(300, 3);
    int heldBack = -1;
    for (int i = 0; i < 3; ++i) {
        QVERIFY(throttle.allow(7, &heldBack));
        QCOMPARE(heldBack, 0);
    }
    for (int i = 0; i < 5; ++i)
        QVERIFY(!throttle.allow(7, &heldBack));
    QVERIFY(throttle.allow(8, &heldBack));
    QTest::qWait(350);
    QVERIFY(throttle.allow(7, &heldBack));
    QCOMPARE(heldBack, 5);
    QVERIFY(throttle.allow(7, &heldBack));
    QCOMPARE(heldBack, 0);
}

void TestServiceChecks::connectionsAreCappedPerUser()
{
    ServiceLimits limits;
    limits.connections = 5;
    limits.connectionsPerUser = 2;
    CallerBudget budget(limits);
    using C = CallerBudget::Connection;
    QCOMPARE(budget.takeConnection(1000), C::Granted);
    QCOMPARE(budget.takeConnection(1000), C::Granted);
    QCOMPARE(budget.takeConnection(1000), C::UserFull);
    // Another user still gets in, up to the cap of all.
    QCOMPARE(budget.takeConnection(1001), C::Granted);
    QCOMPARE(budget.takeConnection(1001), C::Granted);
    QCOMPARE(budget.takeConnection(1002), C::Granted);
    QCOMPARE(budget.takeConnection(1003), C::ServiceFull);
    // A refused one holds nothing; a returned one makes room for its user.
    budget.returnConnection(1000);
    QCOMPARE(budget.takeConnection(1003), C::Granted);
    QCOMPARE(budget.takeConnection(1000), C::ServiceFull);
    budget.returnConnection(1003);
    QCOMPARE(budget.takeConnection(1000), C::Granted);
    budget.returnConnection(1001);
    QCOMPARE(budget.takeConnection(1000), C::UserFull);
    // Returning what was never taken changes nothing.
    budget.returnConnection(4242);
    QCOMPARE(budget.takeConnection(1004), C::Granted);
    QCOMPARE(budget.takeConnection(1005), C::ServiceFull);
}

QTEST_GUILESS_MAIN(TestServiceChecks)
#include "tst_servicechecks.moc"
