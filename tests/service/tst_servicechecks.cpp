// The service's own checks: which configurations an unprivileged caller may
// hand to a root OpenVPN, and which management sockets it may name.
#include "callercheck.h"
#include "profilecheck.h"

#include <QDir>
#include <QLocalServer>
#include <QTemporaryDir>
#include <QtTest>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kCa[] = "<ca>\n-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n</ca>\n";

} // namespace

class TestServiceChecks : public QObject
{
    Q_OBJECT

private slots:
    void clientProfilesPass_data();
    void clientProfilesPass();
    void unsafeProfilesAreRefused_data();
    void unsafeProfilesAreRefused();
    void linesSplitLikeOpenVpn_data();
    void linesSplitLikeOpenVpn();
    void managementSocket_data();
    void managementSocket();
    void groups();
};

void TestServiceChecks::clientProfilesPass_data()
{
    QTest::addColumn<QByteArray>("config");
    // The profiles our tests, demo and benchmarks hand to OpenVPN.
    QTest::newRow("test server client") << QByteArray("client\ndev null\nproto udp\nremote 127.0.0.1 1194\nnobind\n"
                                                      "route-nopull\nauth-user-pass\nremote-cert-tls server\nverb 3\n")
                                               + kCa;
    QTest::newRow("tcp client") << QByteArray("client\ndev null\nproto tcp-client\nremote 127.0.0.1 443\n") + kCa;
    QTest::newRow("gateway template filled in")
        << QByteArray("client\nremote 10.1.2.3 1194\nverify-x509-name 10.1.2.3 name\nsetenv GATEWAY_ADDRESS 10.1.2.3\n");
    QTest::newRow("server list entry") << QByteArray("client\ndev tun\nproto udp\nremote 10.0.0.1 1194\nnobind\nauth-user-pass\n")
                                              + kCa;
    QTest::newRow("tunnel with routes and DNS")
        << QByteArray("client\r\ndev tun\r\nredirect-gateway def1\r\nroute 10.9.0.0 255.255.0.0\r\n"
                      "dhcp-option DNS 10.8.0.1\r\ndhcp-option DOMAIN lab.test\r\nkeepalive 2 10\r\n"
                      "data-ciphers AES-256-GCM:CHACHA20-POLY1305\r\ncipher AES-256-GCM\r\nauth SHA256\r\n");
    QTest::newRow("all inline keys")
        << QByteArray(kCa) + "<cert>\nx\n</cert>\n<key>\nx\n</key>\n<tls-crypt>\nx\n</tls-crypt>\n"
                             "<tls-auth>\nx\n</tls-auth>\nkey-direction 1\n";
    QTest::newRow("comments, blanks, -- form")
        << QByteArray("# a comment\n; another\n\n   \n--client\nremote host.test 1194 # trailing\n");
    QTest::newRow("setenv opt with an allowed option") << QByteArray("setenv opt persist-tun\n");
    QTest::newRow("empty") << QByteArray();
}

void TestServiceChecks::clientProfilesPass()
{
    QFETCH(QByteArray, config);
    const ProfileVerdict verdict = ProfileCheck::check(config);
    QVERIFY2(verdict.allowed, qPrintable(QStringLiteral("%1 line %2: %3").arg(verdict.option).arg(verdict.line).arg(verdict.reason)));
}

void TestServiceChecks::unsafeProfilesAreRefused_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("option");
    QTest::addColumn<int>("line");
    const QByteArray head("client\ndev tun\n");
    const QStringList hooks{"up", "down", "route-up", "route-pre-down", "ipchange", "tls-verify",
                            "auth-user-pass-verify", "learn-address", "client-connect", "client-disconnect"};
    for (const QString &hook : hooks)
        QTest::newRow(qPrintable(hook)) << head + hook.toUtf8() + " /bin/true\n" << hook << 3;
    const QStringList paths{"plugin", "management", "config", "cd", "log", "log-append", "daemon", "writepid",
                            "status", "chroot", "tmp-dir", "dev-node", "askpass", "secret", "pkcs12", "crl-verify",
                            "script-security", "management-client-user", "iproute", "dh"};
    for (const QString &option : paths)
        QTest::newRow(qPrintable(option)) << head + option.toUtf8() + " /tmp/x\n" << option << 3;
    QTest::newRow("unknown") << head + "no-such-option\n" << "no-such-option" << 3;
    QTest::newRow("auth-user-pass with a file") << QByteArray("auth-user-pass /root/secret\n") << "auth-user-pass" << 1;
    QTest::newRow("ca as a file") << QByteArray("ca /etc/ssl/private/key.pem\n") << "ca" << 1;
    QTest::newRow("tls-auth as a file") << QByteArray("tls-auth /etc/ta.key 1\n") << "tls-auth" << 1;
    QTest::newRow("quoted name") << QByteArray("\"plugin\" x.so\n") << "plugin" << 1;
    QTest::newRow("single-quoted name") << QByteArray("'up' /bin/true\n") << "up" << 1;
    QTest::newRow("escaped name") << QByteArray("plug\\in x.so\n") << "plugin" << 1;
    QTest::newRow("-- form") << QByteArray("--plugin x.so\n") << "plugin" << 1;
    QTest::newRow("CR line ends") << QByteArray("client\r\nup /bin/true\r\n") << "up" << 2;
    QTest::newRow("hidden by setenv opt") << QByteArray("setenv opt plugin x.so\n") << "plugin" << 1;
    QTest::newRow("after a closed block") << QByteArray(kCa) + "up /bin/true\n" << "up" << 6;
    QTest::newRow("unclosed block") << QByteArray("<ca>\nup /bin/true\n") << "<ca>" << 1;
    QTest::newRow("connection block") << QByteArray("<connection>\nremote a\n</connection>\n") << "<connection>" << 1;
    QTest::newRow("inline credentials") << QByteArray("<auth-user-pass>\na\nb\n</auth-user-pass>\n") << "<auth-user-pass>" << 1;
    QTest::newRow("block opener with a word") << QByteArray("<ca> x\n") << "<ca>" << 1;
    // OpenVPN would read past 256 bytes as a line of its own.
    QTest::newRow("overlong line") << QByteArray("remote ") + QByteArray(250, 'a') + " plugin x.so\n" << "remote aaaaaaaaaaaaaaaaaaaaaaaaa" << 1;
    QTest::newRow("NUL byte") << QByteArray("client\0\nup /bin/true\n", 21) << "NUL" << 0;
    QTest::newRow("open quote") << QByteArray("remote \"host\n") << "remote \"host" << 1;
}

void TestServiceChecks::unsafeProfilesAreRefused()
{
    QFETCH(QByteArray, config);
    QFETCH(QString, option);
    QFETCH(int, line);
    const ProfileVerdict verdict = ProfileCheck::check(config);
    QVERIFY(!verdict.allowed);
    QCOMPARE(verdict.option, option);
    QCOMPARE(verdict.line, line);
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
}

void TestServiceChecks::linesSplitLikeOpenVpn()
{
    QFETCH(QByteArray, line);
    QFETCH(QList<QByteArray>, words);
    QList<QByteArray> split;
    QVERIFY(ProfileCheck::splitLine(line, &split));
    QCOMPARE(split, words);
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

QTEST_GUILESS_MAIN(TestServiceChecks)
#include "tst_servicechecks.moc"
