#pragma once

#include "attemptend.h"
#include "openvpnchild.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class OpenVpnProcess;
#ifdef Q_OS_LINUX
namespace netconfig {
class NetworkWatch;
}
#endif
class QTemporaryDir;
class QTimer;
#ifdef Q_OS_WIN
class QTcpServer;
class QTcpSocket;
#else
class QLocalServer;
class QLocalSocket;
#endif

// Runs one OpenVPN process for one connection attempt and steers it through
// the management interface. Deletes itself once its process has ended.
//
// The management listener is loopback TCP on Windows. Elsewhere it is a
// Unix-domain socket in a private folder (mode 0700) of the user's runtime
// directory: other users cannot reach it at all, and the peer's process id
// comes straight from the socket.
class OpenVpnRunner : public QObject
{
    Q_OBJECT

public:
    explicit OpenVpnRunner(QObject *parent = nullptr);
    ~OpenVpnRunner() override;

    // The OpenVPN program started by every runner: "openvpn" (Windows:
    // "openvpn.exe") in the application directory. Tests point it elsewhere;
    // an empty path restores the default.
    static QString program();
    static void setProgram(const QString &path);

    // Quotes a credential for the management interface.
    static QByteArray quoted(const QString &value);

    QString lastError() const { return m_lastError; }
    // Why OpenVPN's latest tries failed: this machine has no way out at all,
    // or what OpenVPN's output tells.
    FailureReason failureReason() const;

    // How long a working tunnel may send without receiving anything before
    // it counts as dead and is restarted.
    static constexpr int kSilentTunnelMs = 30000;
    // Tests shorten it.
    void setSilentTunnelMs(int ms) { m_silentTunnelMs = ms; }

signals:
    void connected();
    void connecting();
    void disconnected();
    // Where OpenVPN runs refused this attempt; the user should see `message`.
    void refused(const QString &message);
    void transfer(qulonglong down, qulonglong up);

public slots:
    bool connect(QString config, QString username, QString password);
    // `anotherFollows`: a new tunnel starts at once (see OpenVpnProcess::stop).
    void disconnect(bool anotherFollows = false);
    // OpenVPN starts over now instead of when it notices by itself (its
    // credentials stay: nothing is sent again unless OpenVPN asks). `why` is
    // a fixed text for the log.
    void restartNow(const char *why);

private slots:
    void managmentReadLine();

private:
#ifdef Q_OS_WIN
    using ManagementServer = QTcpServer;
    using ManagementSocket = QTcpSocket;
#else
    using ManagementServer = QLocalServer;
    using ManagementSocket = QLocalSocket;
#endif

    bool listen(QString *error);
    void startProcess();
    void watchNetwork();
    void acceptManagementConnection();
    bool isOwnChild(ManagementSocket *socket) const;
    void interpret(const QByteArray &line);
    void sendCredentials();
    void releaseHoldLater(const QByteArray &notice);
    // Byte counts of a working tunnel: bytes going out and none coming in
    // for a while mean it is dead.
    void countBytes(qulonglong in, qulonglong out);
    // With data channel offload OpenVPN sends no byte counts: the tunnel
    // device's own counters stand in.
    void countDeviceBytes();
    void reportDisconnected();
    // Connected needs both OpenVPN's CONNECTED state and its network in place.
    void reportConnectedWhenReady();
    bool failEarly(const char *text, const QString &error);
    bool failEarly(const QString &problem);

    QString m_username;
    QString m_password;
    OpenVpnProcess *m_process;
    ManagementServer *m_server;
    ManagementSocket *m_socket = nullptr;
    bool m_disconnectReported = false;
    bool m_stateConnected = false;
    bool m_networkReady = false;
    QString m_lastError;
    OpenVpnLaunch m_launch;
    std::unique_ptr<QTemporaryDir> m_socketDir;
    QTimer *m_holdRelease;
    FailureWatch m_failures;
#ifdef Q_OS_LINUX
    netconfig::NetworkWatch *m_networkWatch = nullptr;
#endif
    qulonglong m_bytesIn = 0;
    qulonglong m_bytesOut = 0;
    QElapsedTimer m_silentSince; // invalid while something comes in
    QElapsedTimer m_lastByteCount;
    QString m_tunnelAddress; // ours in the tunnel, from the CONNECTED state
    QTimer *m_deviceCounts;
    int m_silentTunnelMs = kSilentTunnelMs;
};
