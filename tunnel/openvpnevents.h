#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QLocalServer;
class QTemporaryDir;

// Where our plugin, loaded by one OpenVPN process, reports what OpenVPN
// parsed: a Unix socket in a folder only its owner may enter, taking only
// connections from that OpenVPN process itself (SO_PEERCRED). Each report is
// passed on whole; the plugin is answered once the receiver says so, and
// OpenVPN goes on only then. Every connection and what it has read so far
// belong to this object and go with it.
class OpenVpnEvents : public QObject
{
    Q_OBJECT

public:
    using Receiver = std::function<void(const QByteArray &environment, std::function<void()> answer)>;

    explicit OpenVpnEvents(Receiver receiver, QObject *parent = nullptr);
    ~OpenVpnEvents() override;

    // Listens in a new folder (0700) below `folder`; false with the line to log.
    bool listen(const QString &folder, QString *problem);
    // Only this process is heard. A connection that comes before the pid is
    // known (a busy event loop hears of the start late) waits for it.
    void setOpenVpnPid(qint64 pid);

    // OpenVPN's options that make it load the plugin with this socket and run
    // no program at all: they go after --config, so they win over any in the
    // profile.
    QStringList openVpnOptions() const;
    static QString pluginPath();
    QString socketPath() const;

private:
    void accept();

    Receiver m_receiver;
    std::unique_ptr<QTemporaryDir> m_folder;
    QLocalServer *m_server = nullptr;
    qint64 m_openvpn = 0;
};
