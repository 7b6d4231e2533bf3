#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QLocalServer;
class QTemporaryDir;

// Where our event helper, run by one OpenVPN process, reports what OpenVPN
// parsed: a Unix socket in a folder only its owner may enter, taking only
// connections from a child of that OpenVPN process (SO_PEERCRED and the
// peer's parent). Each report is passed on whole; the helper is answered
// once the receiver says so, and OpenVPN goes on only then.
class OpenVpnEvents : public QObject
{
    Q_OBJECT

public:
    using Receiver = std::function<void(const QByteArray &environment, std::function<void()> answer)>;

    explicit OpenVpnEvents(Receiver receiver, QObject *parent = nullptr);
    ~OpenVpnEvents() override;

    // Listens in a new folder (0700) below `folder`; false with the line to log.
    bool listen(const QString &folder, QString *problem);
    // Only children of this process are heard.
    void setOpenVpnPid(qint64 pid) { m_openvpn = pid; }

    // OpenVPN's options that make it run the helper with this socket: they go
    // after --config, so they win over any in the profile.
    QStringList openVpnOptions() const;
    static QString helperProgram();
    // The pid of `pid`'s parent, 0 when unknown.
    static qint64 parentOf(qint64 pid);

private:
    void accept();

    Receiver m_receiver;
    QTemporaryDir *m_folder = nullptr;
    QLocalServer *m_server = nullptr;
    qint64 m_openvpn = 0;
};
