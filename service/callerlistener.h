#pragma once

#include "servicelog.h"

#include <QObject>
#include <QString>

class QSocketNotifier;
class QTimer;

// The service's listening Unix socket, accepted by hand: Qt's QLocalServer
// closes its listener for good (and removes its path) when accept() fails
// for lack of descriptors. This one pauses briefly after such an error and
// keeps listening.
class CallerListener : public QObject
{
    Q_OBJECT

public:
    explicit CallerListener(QObject *parent = nullptr);
    ~CallerListener() override;

    // Takes a listening socket already open (systemd's); false when `fd`
    // is not one.
    bool adopt(int fd);
    // Listens on `path` itself, open to everyone.
    bool listen(const QString &path);
    void close();
    QString errorString() const { return m_error; }

signals:
    // A new connection; the receiver owns `fd`.
    void accepted(int fd);

private:
    void acceptAll();
    bool watch(int fd);

    int m_fd = -1;
    QString m_path; // removed on close when we made it
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_backOff;
    LogThrottle m_acceptErrors;
    QString m_error;
};
