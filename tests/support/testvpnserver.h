#pragma once

#include <QObject>
#include <QString>
#include <QTemporaryDir>

class QProcess;

// A throw-away OpenVPN server on 127.0.0.1 for tests and the demo: its own EC
// P-256 CA and server certificate (made with openssl in a temporary folder),
// user name and password logins checked against a table, no client
// certificate, nothing pushed. It uses `dev tun`, so run it only inside a
// private network namespace (add_unit_test(... NAMESPACE)).
//
//   TestVpnServer server(TestVpnServer::Udp);
//   server.addAccount("alice", "s3cret");
//   if (!server.start()) qFatal("%s", qPrintable(server.errorString()));
//   VPNConnection::instance()->connect(server.clientConfig(), "alice", "s3cret");
//
// QtCore only; all calls block (start waits for the server to be ready).
class TestVpnServer : public QObject
{
    Q_OBJECT

public:
    enum Protocol { Udp, Tcp };

    explicit TestVpnServer(Protocol protocol = Udp, QObject *parent = nullptr);
    ~TestVpnServer() override; // stops the server

    // What keeps a server from running here ("" when nothing): `openvpn`
    // beside the executable, `openssl`, root rights, and a network namespace
    // of our own (no interface but loopback and tun devices).
    static QString unmetRequirements();

    // Adds a login; takes effect at the next client login, also while running.
    void addAccount(const QString &username, const QString &password);
    // Shell commands OpenVPN runs when a client's tunnel comes up or goes
    // down (its hook environment is available: $common_name, $username, ...).
    // Set before start(); a failing command does not refuse the client.
    void setClientHooks(const QString &connectCommand, const QString &disconnectCommand);
    // Port to listen on; 0 (default) picks a free one at the first start.
    void setPort(quint16 port);
    // Pushes each client an address of `subnet` (a /24 network, topology
    // subnet), with the server on its own tunnel device `device`, so that a
    // client with a real device comes up. Set before start().
    void setClientAddresses(const QString &subnet, const QString &device);

    // Makes the certificates on the first call, starts OpenVPN and waits until
    // it reports "Initialization Sequence Completed". Starting again after
    // stop() keeps port and certificates (a restarted server).
    bool start(int timeoutMs = 30000);
    // Ends the server (SIGTERM, then kill) and waits for it.
    void stop();
    bool isRunning() const;

    quint16 port() const { return m_port; }
    Protocol protocol() const { return m_protocol; }
    // A client configuration for this server: client, dev `device`, nobind,
    // route-nopull, auth-user-pass, remote-cert-tls server, CA inline. A real
    // device needs setClientAddresses().
    QString clientConfig(const QString &device = QStringLiteral("null")) const;
    QString errorString() const { return m_error; }
    QString log() const;          // the running or last server's output
    QString directory() const { return m_dir.path(); }

private:
    bool makeCertificates();
    bool run(const QString &program, const QStringList &arguments);
    bool writeFile(const QString &name, const QByteArray &data);
    QString path(const QString &name) const { return m_dir.filePath(name); }

    Protocol m_protocol;
    quint16 m_port = 0;
    QTemporaryDir m_dir;
    QProcess *m_process = nullptr;
    QString m_error;
    QString m_connectHook;
    QString m_disconnectHook;
    QString m_subnet;
    QString m_device;
    int m_accounts = 0;
    bool m_haveCertificates = false;
};
