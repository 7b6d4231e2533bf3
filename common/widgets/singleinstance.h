#pragma once

#include <QApplication>
#include <QLockFile>
#include <QPointer>
#include <memory>

class QLocalServer;
class QLocalSocket;

// One running instance per user and application name. The first process holds a
// lock file and listens on a local socket; later processes find the lock taken
// and can hand the first one a text message.
//
// Set the application name before constructing: it names the lock and the socket.
//
//     QtSingleApplication app(argc, argv);
//     if (app.isRunning()) { app.sendMessage("Wake up!", 5000); return 0; }
//     app.setActivationWindow(&window);
class QtSingleApplication : public QApplication
{
    Q_OBJECT
public:
    QtSingleApplication(int &argc, char **argv);
    ~QtSingleApplication() override;

    // True when another process of the same user already owns the instance.
    bool isRunning() const;

    // Delivers a message to the running instance; false when it did not take it
    // within timeout milliseconds (or when this process is the running instance).
    bool sendMessage(const QString &message, int timeout = 5000);

    // With activateOnMessage, every received message shows the window, clears its
    // minimised state, raises and activates it.
    void setActivationWindow(QWidget *window, bool activateOnMessage = true);
    QWidget *activationWindow() const;

    // Per-user name of the lock file and the local socket.
    QString id() const;

public slots:
    void activateWindow();

signals:
    void messageReceived(const QString &message);

private:
    void acceptConnection();
    void readMessage(QLocalSocket *socket);

    QString m_id;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
    QPointer<QWidget> m_window;
    bool m_activateOnMessage = false;
};
