#pragma once

#include <QObject>
#include <QString>

class QProcess;
class QTcpServer;
class QTcpSocket;
class QTemporaryFile;

// Runs one OpenVPN process for one connection attempt and steers it through
// the management interface. Deletes itself once its process has ended.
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

signals:
    void connected();
    void connecting();
    void disconnected();
    void transfer(qulonglong down, qulonglong up);

public slots:
    bool connect(QString config, QString username, QString password);
    void disconnect();

private slots:
    void managmentReadLine();

private:
    void acceptManagementConnection();
    bool isOwnChild(QTcpSocket *socket) const;
    void interpret(const QByteArray &line);
    void sendCredentials();
    void reportDisconnected();
    bool failEarly(const char *text, const QString &error, bool toolkitText = true);

    QString m_username;
    QString m_password;
    QProcess *m_process;
    QTcpServer *m_server;
    QTcpSocket *m_socket = nullptr;
    QTemporaryFile *m_configFile = nullptr;
    bool m_disconnectReported = false;
    QString m_lastError;
};
