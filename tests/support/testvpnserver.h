#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class NetworkLab;
class QProcess;

// A throw-away OpenVPN server on the internet side of a NetworkLab, as a VPN
// provider runs one: its own EC P-256 CA and server certificate (made with
// openssl in a temporary folder), user name and password logins checked
// against a table, no client certificate. Each server of a process has a
// tunnel subnet of its own (10.8.N.0/24, the server at 10.8.N.1) and port
// 1194 + N, and pushes the default route (redirect-gateway def1) and its
// tunnel address as DNS server, where the lab's VPN resolver answers.
//
//   NetworkLab lab;
//   if (!lab.start()) qFatal("%s", qPrintable(lab.errorString()));
//   TestVpnServer server(lab, TestVpnServer::Udp);
//   server.addAccount("alice", "s3cret");
//   if (!server.start()) qFatal("%s", qPrintable(server.errorString()));
//   VPNConnection::instance()->connect(server.clientConfig(), "alice", "s3cret");
//
// QtCore and the lab only; all calls block (start waits for the server to be ready).
class TestVpnServer : public QObject
{
    Q_OBJECT

public:
    enum Protocol { Udp, Tcp };

    explicit TestVpnServer(const NetworkLab &lab, Protocol protocol = Udp, QObject *parent = nullptr);
    ~TestVpnServer() override; // stops the server

    // Adds a login; takes effect at the next client login, also while running.
    void addAccount(const QString &username, const QString &password);
    // Shell commands OpenVPN runs when a client's tunnel comes up or goes
    // down (its hook environment is available: $common_name, $username, ...).
    // Set before start(); a failing command does not refuse the client.
    void setClientHooks(const QString &connectCommand, const QString &disconnectCommand);
    // One more option pushed to every client (no comma or double quote in
    // it); set before start().
    void addPushedOption(const QString &option) { m_pushed << option; }
    // Variants, set before start(). IPv6 in the tunnel (2001:db8:8:N::/64)
    // and pushed as default route too.
    void setIpv6(bool on) { m_ipv6 = on; }
    // Lines added to the server's configuration as they are; relative paths
    // name files of providerValues() (tls.key, tls-crypt-v2-server.key).
    void setExtraConfig(const QByteArray &lines) { m_extraConfig = lines; }
    void setPort(quint16 port) { m_port = port; }
    // Without: clients are known by their certificate alone (required then).
    void setPasswordLogins(bool on) { m_passwordLogins = on; }

    // Makes the certificates on the first call, starts OpenVPN and waits until
    // it reports "Initialization Sequence Completed". Starting again after
    // stop() keeps port and certificates (a restarted server).
    bool start(int timeoutMs = 30000);
    // A certificate authority of its own, as a provider that rotated it:
    // fresh certificates, and the server (re)started with them. Client
    // configurations taken before still trust the old authority.
    bool renewCertificates();
    // Ends the server (SIGTERM, then kill) and waits for it.
    void stop();
    bool isRunning() const;

    quint16 port() const { return m_port; }
    Protocol protocol() const { return m_protocol; }
    // A client configuration for this server: client, dev `device`, nobind,
    // auth-user-pass, remote-cert-tls server, CA inline; it takes what the
    // server pushes.
    QString clientConfig(const QString &device = QStringLiteral("tun")) const;
    // The server's address in its tunnel, which it pushes as DNS server, and
    // the tunnel's subnet ("10.8.N.0/24").
    QString tunnelAddress() const;
    QString tunnelSubnet() const;
    QString tunnelSubnet6() const;
    // What ProviderProfiles::fill() puts into a profile for this server: its
    // address and port (also as {{tcp-port}}), name, CA, a client certificate
    // and key, static keys for tls-auth and tls-crypt, a tls-crypt-v2 client
    // key and an (empty) revocation list. Made on the first call.
    QHash<QByteArray, QByteArray> providerValues();
    QString errorString() const { return m_error; }
    QString log() const;          // the running or last server's output
    QString directory() const { return m_dir.path(); }

private:
    bool makeCertificates();
    bool makeProviderMaterial();
    QByteArray read(const QString &name) const;
    bool run(const QString &program, const QStringList &arguments);
    bool writeFile(const QString &name, const QByteArray &data);
    QString path(const QString &name) const { return m_dir.filePath(name); }

    const NetworkLab &m_lab;
    Protocol m_protocol;
    int m_slot;
    quint16 m_port;
    QTemporaryDir m_dir;
    QProcess *m_process = nullptr;
    QString m_error;
    QString m_connectHook;
    QString m_disconnectHook;
    QStringList m_pushed;
    int m_accounts = 0;
    bool m_haveCertificates = false;
    bool m_haveProviderMaterial = false;
    bool m_ipv6 = false;
    bool m_passwordLogins = true;
    QByteArray m_extraConfig;
};
