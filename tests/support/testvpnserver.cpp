/*
 * Runs an OpenVPN server for tests on the lab's Internet side. It makes a throwaway CA, a server
 * certificate and, on demand, client material with openssl and openvpn in a temporary directory.
 * start() writes server.conf from the object's settings, launches openvpn through the lab's
 * command prefix, and returns once the log shows startup finished and the lab's resolver listens
 * on the tunnel address. Each instance takes a slot from a counter shared by the whole process,
 * which sets its port (1194 + slot) and its tunnel subnets, so servers in one test process never
 * clash. providerValues() supplies the placeholder values of the provider profiles.
 */
#include "testvpnserver.h"

#include "networklab.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>

namespace {

// OpenVPN logs this line once it is up; start() polls server.log for it.
const char kReady[] = "Initialization Sequence Completed";

// The lab's tunnel resolver binds to each server's tunnel address once the
// device is up (dnsmasq's bind-dynamic, on its own time): a client's first
// lookup must find it listening, not be refused.
bool resolverListens(qint64 pid, const QString &address)
{
    // /proc/<pid>/net/udp lists the UDP sockets of that process's network namespace, the one the
    // resolver shares with openvpn.
    QFile udp(QStringLiteral("/proc/%1/net/udp").arg(pid));
    if (!udp.open(QIODevice::ReadOnly))
        return false;
    // The kernel prints the address as it lies in memory.
    const QByteArray bound = QByteArray::number(qToBigEndian(QHostAddress(address).toIPv4Address()), 16)
                                 .rightJustified(8, '0')
                                 .toUpper() + ":0035 ";
    return udp.readAll().contains(' ' + bound);
}

// Extension sections for openssl: "ca", "server" and "client" are each chosen by -extensions when
// signing.
const char kExtensions[] =
    "[req]\ndistinguished_name=dn\n[dn]\n"
    "[ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
    "subjectKeyIdentifier=hash\n"
    "[server]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyAgreement\n"
    "extendedKeyUsage=serverAuth\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n"
    // Older profiles check the Netscape type (ns-cert-type server).
    "nsCertType=server\n"
    "[client]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
    "extendedKeyUsage=clientAuth\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n";

// For the revocation list: openssl ca wants a database, here an empty one.
const char kCrlConfig[] = "[ca]\ndefault_ca=lab\n[lab]\ndatabase=index.txt\ncrlnumber=crlnumber\n"
                          "default_md=sha256\ndefault_crl_days=3\n";

// OpenVPN hands the login over as a file "user\npassword\n"; each account is
// stored in exactly that form, so comparing bytes is the whole check.
const char kVerifyScript[] =
    "for f in \"$(dirname \"$0\")\"/accounts/*; do\n"
    "  [ -f \"$f\" ] && cmp -s \"$1\" \"$f\" && exit 0\n"
    "done\n"
    "exit 1\n";

QString opensslProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("openssl"));
}

// Slots are never reused, even after a server is destroyed.
int nextSlot()
{
    static int used = 0;
    return used++;
}

} // namespace

TestVpnServer::TestVpnServer(const NetworkLab &lab, Protocol protocol, QObject *parent)
    : QObject(parent)
    , m_lab(lab)
    , m_protocol(protocol)
    , m_slot(nextSlot())
    , m_port(quint16(1194 + m_slot))
{
    // addAccount() and verify.sh both use this folder.
    QDir(m_dir.path()).mkdir(QStringLiteral("accounts"));
}

TestVpnServer::~TestVpnServer()
{
    stop();
}

QString TestVpnServer::tunnelAddress() const
{
    return QStringLiteral("10.8.%1.1").arg(m_slot);
}

QString TestVpnServer::tunnelSubnet() const
{
    return QStringLiteral("10.8.%1.0/24").arg(m_slot);
}

QString TestVpnServer::tunnelSubnet6() const
{
    return QStringLiteral("2001:db8:8:%1::/64").arg(m_slot);
}

void TestVpnServer::addAccount(const QString &username, const QString &password)
{
    // Files are numbered, so adding the same name twice stores both; each file holds exactly the
    // bytes OpenVPN passes via-file.
    writeFile(QStringLiteral("accounts/%1").arg(m_accounts++), username.toUtf8() + '\n' + password.toUtf8() + '\n');
}

void TestVpnServer::setClientHooks(const QString &connectCommand, const QString &disconnectCommand)
{
    m_connectHook = connectCommand;
    m_disconnectHook = disconnectCommand;
}

// The error names the file and the reason, and a short write counts as failure.
bool TestVpnServer::writeFile(const QString &name, const QByteArray &data)
{
    QFile file(path(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        m_error = QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

// Working in the temporary directory lets relative names such as ca.key land there, and merged
// output puts the tool's messages into m_error.
bool TestVpnServer::run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(m_dir.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = QStringLiteral("%1 %2 failed: %3 %4")
                      .arg(program, arguments.join(QLatin1Char(' ')), process.errorString(),
                           QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

// The order matters: ext.cnf first, then a self-signed CA, then a server request signed by that
// CA. && stops at the first failure, leaving its m_error. The keys are unencrypted P-256 and valid
// for 3 days.
bool TestVpnServer::makeCertificates()
{
    const QString openssl = opensslProgram();
    if (openssl.isEmpty()) {
        m_error = QStringLiteral("openssl not found");
        return false;
    }
    const QStringList newKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    return writeFile(QStringLiteral("ext.cnf"), kExtensions)
           && run(openssl, QStringList{"req", "-x509", "-config", "ext.cnf", "-extensions", "ca", "-days", "3",
                                       "-subj", "/CN=Test CA", "-keyout", "ca.key", "-out", "ca.crt"} + newKey)
           && run(openssl, QStringList{"req", "-new", "-config", "ext.cnf", "-subj", "/CN=server",
                                       "-keyout", "server.key", "-out", "server.csr"} + newKey)
           && run(openssl, {"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                            "-CAcreateserial", "-days", "3", "-extfile", "ext.cnf", "-extensions", "server",
                            "-out", "server.crt"});
}

bool TestVpnServer::makeProviderMaterial()
{
    const QString openssl = opensslProgram();
    const QString openvpn = NetworkLab::openvpnProgram();
    const QStringList newKey{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    // Existing CA and server files are reused; otherwise they are made first.
    return (m_haveCertificates || (m_haveCertificates = makeCertificates()))
           && run(openssl, QStringList{"req", "-new", "-config", "ext.cnf", "-subj", "/CN=client",
                                       "-keyout", "client.key", "-out", "client.csr"} + newKey)
           && run(openssl, {"x509", "-req", "-in", "client.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                            "-CAcreateserial", "-days", "3", "-extfile", "ext.cnf", "-extensions", "client",
                            "-out", "client.crt"})
           && writeFile(QStringLiteral("crl.cnf"), kCrlConfig) && writeFile(QStringLiteral("index.txt"), "")
           && writeFile(QStringLiteral("crlnumber"), "01\n")
           && run(openssl, {"ca", "-gencrl", "-config", "crl.cnf", "-keyfile", "ca.key", "-cert", "ca.crt",
                            "-out", "crl.pem"})
           && run(openvpn, {"--genkey", "secret", "tls.key"})
           && run(openvpn, {"--genkey", "tls-crypt-v2-server", "tls-crypt-v2-server.key"})
           && run(openvpn, {"--tls-crypt-v2", "tls-crypt-v2-server.key", "--genkey", "tls-crypt-v2-client",
                            "tls-crypt-v2-client.key"});
}

QByteArray TestVpnServer::read(const QString &name) const
{
    QFile file(path(name));
    // An unreadable file gives empty text, so a placeholder is filled with nothing when the
    // material is missing.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QHash<QByteArray, QByteArray> TestVpnServer::providerValues()
{
    // On failure the flag stays false, so the next call tries again; the values are still returned
    // after the warning.
    if (!m_haveProviderMaterial && !(m_haveProviderMaterial = makeProviderMaterial()))
        qWarning("%s", qPrintable(m_error));
    const QByteArray port = QByteArray::number(m_port);
    // The server listens on one protocol only, so the UDP and TCP ports are the same.
    return {{"host", NetworkLab::vpnServerAddress().toLatin1()},
            {"port", port},
            {"tcp-port", port},
            {"server-name", "server"},
            {"ca", read(QStringLiteral("ca.crt"))},
            {"cert", read(QStringLiteral("client.crt"))},
            {"key", read(QStringLiteral("client.key"))},
            {"tls-auth", read(QStringLiteral("tls.key"))},
            {"tls-crypt", read(QStringLiteral("tls.key"))},
            {"tls-crypt-v2", read(QStringLiteral("tls-crypt-v2-client.key"))},
            {"crl", read(QStringLiteral("crl.pem"))}};
}

bool TestVpnServer::start(int timeoutMs)
{
    // A running server keeps its configuration; changes to pushes, hooks or accounts need stop()
    // first.
    if (isRunning())
        return true;
    m_error.clear();
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory");
        return false;
    }
    if (!m_haveCertificates && !(m_haveCertificates = makeCertificates()))
        return false;
    if (!m_lab.isRunning()) {
        m_error = QStringLiteral("the network lab is not running");
        return false;
    }

    QByteArray config = "mode server\ntls-server\nlocal " + NetworkLab::vpnServerAddress().toLatin1() + "\n";
    // section() strips the "/24" that the server directive does not take.
    config += "dev tun\ntopology subnet\nserver " + tunnelSubnet().section('/', 0, 0).toLatin1() + " 255.255.255.0\n";
    if (m_ipv6)
        config += "server-ipv6 " + tunnelSubnet6().toLatin1() + "\n";
    config += m_ipv6 ? "push \"redirect-gateway def1 ipv6\"\n" : "push \"redirect-gateway def1\"\n";
    config += "push \"dhcp-option DNS " + tunnelAddress().toLatin1() + "\"\n";
    // Extra pushes follow the DNS push in the order they were added.
    for (const QString &option : qAsConst(m_pushed))
        config += "push \"" + option.toUtf8() + "\"\n";
    config += m_protocol == Tcp ? "proto tcp-server\n" : "proto udp\n";
    config += "port " + QByteArray::number(m_port) + '\n';
    config += "ca " + QFile::encodeName(path(QStringLiteral("ca.crt"))) + '\n';
    config += "cert " + QFile::encodeName(path(QStringLiteral("server.crt"))) + '\n';
    config += "key " + QFile::encodeName(path(QStringLiteral("server.key"))) + '\n';
    // "dh none" leaves key exchange to ECDH, script-security 2 lets the verify and hook scripts
    // run, and keepalive 2 10 sets the pings by which a UDP client notices a lost server.
    config += "dh none\nscript-security 2\nkeepalive 2 10\nverb 3\n";
    if (m_passwordLogins) {
        // With password logins no client certificate is asked for, and the username stands in for
        // the common name.
        config += "verify-client-cert none\nusername-as-common-name\n";
        config += "auth-user-pass-verify \"/bin/sh " + QFile::encodeName(path(QStringLiteral("verify.sh"))) + "\" via-file\n";
    }
    // Extra configuration comes after the built-in lines.
    config += m_extraConfig;
    // verify.sh is written even when password logins are off.
    if (!writeFile(QStringLiteral("verify.sh"), kVerifyScript))
        return false;
    const QList<QPair<QString, QString>> hooks{{QStringLiteral("client-connect"), m_connectHook},
                                               {QStringLiteral("client-disconnect"), m_disconnectHook}};
    for (const auto &hook : hooks) {
        if (hook.second.isEmpty())
            continue;
        const QString script = hook.first + QStringLiteral(".sh");
        // The trailing exit 0 makes the hook succeed whatever its last command returned.
        if (!writeFile(script, hook.second.toUtf8() + "\nexit 0\n"))
            return false;
        config += hook.first.toUtf8() + " \"/bin/sh " + QFile::encodeName(path(script)) + "\"\n";
    }
    if (!writeFile(QStringLiteral("server.conf"), config))
        return false;

    // The old log is removed so the readiness check cannot see the previous run's line.
    QFile::remove(path(QStringLiteral("server.log")));
    // The old process object is deleted only after isRunning() has said it is no longer running.
    delete m_process;
    m_process = new QProcess(this);
    m_process->setWorkingDirectory(m_dir.path());
    // Output goes to a file: nothing has to drain a pipe while the server runs.
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    const QStringList command = m_lab.commandOn(NetworkLab::Internet)
                                + QStringList{NetworkLab::openvpnProgram(), "--config", path(QStringLiteral("server.conf")),
                                              "--log", path(QStringLiteral("server.log"))};
    m_process->start(command.first(), command.mid(1));
    if (!m_process->waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("openvpn did not start: ") + m_process->errorString();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    // waitForFinished(10) serves as a 10 ms sleep that ends early if openvpn exits; both loops
    // share the one timer, so timeoutMs bounds the two together.
    while (!log().contains(QLatin1String(kReady))) {
        if (m_process->state() == QProcess::NotRunning || timer.elapsed() > timeoutMs) {
            m_error = QStringLiteral("openvpn server did not come up:\n") + log();
            stop();
            return false;
        }
        m_process->waitForFinished(10);
    }
    // The resolver binds on its own time after the tunnel device is up.
    while (!resolverListens(m_process->processId(), tunnelAddress())) {
        if (m_process->state() == QProcess::NotRunning || timer.elapsed() > timeoutMs) {
            m_error = QStringLiteral("the lab's resolver does not listen on ") + tunnelAddress();
            stop();
            return false;
        }
        m_process->waitForFinished(10);
    }
    return true;
}

bool TestVpnServer::renewCertificates()
{
    stop();
    // Clearing the flag makes start() build a new CA and server certificate; the result is
    // start()'s.
    m_haveCertificates = false;
    return start();
}

void TestVpnServer::stop()
{
    // Also a no-op before the first start().
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    // SIGTERM lets openvpn shut down cleanly, with a kill only if it has not exited after 10 s.
    // The process object is kept, so log() and the exit state stay available.
    m_process->terminate();
    if (!m_process->waitForFinished(10000)) {
        m_process->kill();
        m_process->waitForFinished(10000);
    }
}

bool TestVpnServer::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

// The CA is embedded inline, and if ca.crt cannot be read the block is empty. remote-cert-tls
// server requires the serverAuth usage set by the "server" section, and auth-user-pass makes the
// client supply credentials.
QString TestVpnServer::clientConfig(const QString &device) const
{
    QFile ca(path(QStringLiteral("ca.crt")));
    ca.open(QIODevice::ReadOnly);
    QString config = QStringLiteral("client\ndev %1\n").arg(device);
    config += m_protocol == Tcp ? QStringLiteral("proto tcp-client\n") : QStringLiteral("proto udp\n");
    config += QStringLiteral("remote %1 %2\n").arg(NetworkLab::vpnServerAddress()).arg(m_port);
    config += QStringLiteral("nobind\nauth-user-pass\nremote-cert-tls server\nverb 3\n<ca>\n");
    config += QString::fromLatin1(ca.readAll()).trimmed() + QStringLiteral("\n</ca>\n");
    return config;
}

// This is empty before the first start() or when the log cannot be read.
QString TestVpnServer::log() const
{
    QFile file(path(QStringLiteral("server.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}
