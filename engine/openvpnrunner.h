#pragma once

#include "attemptend.h"
#include "openvpnchild.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class OpenVpnProcess;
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
    // Why OpenVPN's latest tries failed, from its output.
    FailureReason failureReason() const { return m_failures.reason(); }

signals:
    void connected();
    void connecting();
    void disconnected();
    // Where OpenVPN runs refused this attempt; the user should see `message`.
    void refused(const QString &message);
    void transfer(qulonglong down, qulonglong up);

public slots:
    bool connect(QString config, QString username, QString password);
    void disconnect();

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
    void acceptManagementConnection();
    bool isOwnChild(ManagementSocket *socket) const;
    void interpret(const QByteArray &line);
    void sendCredentials();
    void releaseHoldLater(const QByteArray &notice);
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
};
