#include "testvpnserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>
#include <QUdpSocket>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

const char kReady[] = "Initialization Sequence Completed";

const char kExtensions[] =
    "[req]\ndistinguished_name=dn\n[dn]\n"
    "[ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
    "subjectKeyIdentifier=hash\n"
    "[server]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyAgreement\n"
    "extendedKeyUsage=serverAuth\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n";

// OpenVPN hands the login over as a file "user\npassword\n"; each account is
// stored in exactly that form, so comparing bytes is the whole check.
const char kVerifyScript[] =
    "for f in \"$(dirname \"$0\")\"/accounts/*; do\n"
    "  [ -f \"$f\" ] && cmp -s \"$1\" \"$f\" && exit 0\n"
    "done\n"
    "exit 1\n";

QString openvpnProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/openvpn");
}

QString opensslProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("openssl"));
}

quint16 freePort(TestVpnServer::Protocol protocol)
{
    if (protocol == TestVpnServer::Tcp) {
        QTcpServer server;
        return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
    }
    QUdpSocket socket;
    return socket.bind(QHostAddress(QHostAddress::LocalHost), 0) ? socket.localPort() : 0;
}

} // namespace

TestVpnServer::TestVpnServer(Protocol protocol, QObject *parent)
    : QObject(parent)
    , m_protocol(protocol)
{
    QDir(m_dir.path()).mkdir(QStringLiteral("accounts"));
}

TestVpnServer::~TestVpnServer()
{
    stop();
}

QString TestVpnServer::unmetRequirements()
{
    QStringList unmet;
    if (!QFileInfo(openvpnProgram()).isExecutable())
        unmet << QStringLiteral("openvpn beside the executable (%1)").arg(openvpnProgram());
    if (opensslProgram().isEmpty())
        unmet << QStringLiteral("openssl");
#ifdef Q_OS_UNIX
    if (geteuid() != 0)
        unmet << QStringLiteral("root rights");
#endif
    for (const QNetworkInterface &nic : QNetworkInterface::allInterfaces()) {
        if (!(nic.flags() & QNetworkInterface::IsLoopBack) && !nic.name().startsWith(QLatin1String("tun"))) {
            unmet << QStringLiteral("a private network namespace (found %1)").arg(nic.name());
            break;
        }
    }
    return unmet.join(QStringLiteral(", "));
}

void TestVpnServer::addAccount(const QString &username, const QString &password)
{
    writeFile(QStringLiteral("accounts/%1").arg(m_accounts++), username.toUtf8() + '\n' + password.toUtf8() + '\n');
}

void TestVpnServer::setClientHooks(const QString &connectCommand, const QString &disconnectCommand)
{
    m_connectHook = connectCommand;
    m_disconnectHook = disconnectCommand;
}

void TestVpnServer::setPort(quint16 port)
{
    m_port = port;
}

void TestVpnServer::setClientAddresses(const QString &subnet, const QString &device)
{
    m_subnet = subnet;
    m_device = device;
}

bool TestVpnServer::writeFile(const QString &name, const QByteArray &data)
{
    QFile file(path(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        m_error = QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
        return false;
    }
    return true;
}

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

bool TestVpnServer::start(int timeoutMs)
{
    if (isRunning())
        return true;
    m_error.clear();
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary directory");
        return false;
    }
    if (!m_haveCertificates && !(m_haveCertificates = makeCertificates()))
        return false;
    if (m_port == 0 && (m_port = freePort(m_protocol)) == 0) {
        m_error = QStringLiteral("no free port");
        return false;
    }

    QByteArray config = "mode server\ntls-server\nlocal 127.0.0.1\n";
    if (m_subnet.isEmpty())
        config += "dev tun\n";
    else
        config += "dev " + m_device.toUtf8() + "\ntopology subnet\nserver " + m_subnet.toUtf8() + " 255.255.255.0\n";
    config += m_protocol == Tcp ? "proto tcp-server\n" : "proto udp\n";
    config += "port " + QByteArray::number(m_port) + '\n';
    config += "ca " + QFile::encodeName(path(QStringLiteral("ca.crt"))) + '\n';
    config += "cert " + QFile::encodeName(path(QStringLiteral("server.crt"))) + '\n';
    config += "key " + QFile::encodeName(path(QStringLiteral("server.key"))) + '\n';
    config += "dh none\nverify-client-cert none\nusername-as-common-name\nscript-security 2\n"
              "keepalive 2 10\nverb 3\n";
    config += "auth-user-pass-verify \"/bin/sh " + QFile::encodeName(path(QStringLiteral("verify.sh"))) + "\" via-file\n";
    if (!writeFile(QStringLiteral("verify.sh"), kVerifyScript))
        return false;
    const QList<QPair<QString, QString>> hooks{{QStringLiteral("client-connect"), m_connectHook},
                                               {QStringLiteral("client-disconnect"), m_disconnectHook}};
    for (const auto &hook : hooks) {
        if (hook.second.isEmpty())
            continue;
        const QString script = hook.first + QStringLiteral(".sh");
        if (!writeFile(script, hook.second.toUtf8() + "\nexit 0\n"))
            return false;
        config += hook.first.toUtf8() + " \"/bin/sh " + QFile::encodeName(path(script)) + "\"\n";
    }
    if (!writeFile(QStringLiteral("server.conf"), config))
        return false;

    QFile::remove(path(QStringLiteral("server.log")));
    delete m_process;
    m_process = new QProcess(this);
    m_process->setWorkingDirectory(m_dir.path());
    // Output goes to a file: nothing has to drain a pipe while the server runs.
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    m_process->start(openvpnProgram(), {"--config", path(QStringLiteral("server.conf")),
                                        "--log", path(QStringLiteral("server.log"))});
    if (!m_process->waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("openvpn did not start: ") + m_process->errorString();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    while (!log().contains(QLatin1String(kReady))) {
        if (m_process->state() == QProcess::NotRunning || timer.elapsed() > timeoutMs) {
            m_error = QStringLiteral("openvpn server did not come up:\n") + log();
            stop();
            return false;
        }
        m_process->waitForFinished(10);
    }
    return true;
}

void TestVpnServer::stop()
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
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

QString TestVpnServer::clientConfig(const QString &device) const
{
    QFile ca(path(QStringLiteral("ca.crt")));
    ca.open(QIODevice::ReadOnly);
    QString config = QStringLiteral("client\ndev %1\n").arg(device);
    config += m_protocol == Tcp ? QStringLiteral("proto tcp-client\n") : QStringLiteral("proto udp\n");
    config += QStringLiteral("remote 127.0.0.1 %1\n").arg(m_port);
    config += QStringLiteral("nobind\nroute-nopull\nauth-user-pass\nremote-cert-tls server\nverb 3\n<ca>\n");
    config += QString::fromLatin1(ca.readAll()).trimmed() + QStringLiteral("\n</ca>\n");
    return config;
}

QString TestVpnServer::log() const
{
    QFile file(path(QStringLiteral("server.log")));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}
