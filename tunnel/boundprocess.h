#pragma once

#include <QProcess>

// A child process that ends with us: on Linux it gets SIGTERM when the
// process that started it dies, even by SIGKILL, so no OpenVPN runs on
// unmanaged as root after its service is gone.
class BoundProcess : public QProcess
{
public:
    explicit BoundProcess(QObject *parent = nullptr);

protected:
    void setupChildProcess() override;

private:
    qint64 m_parent;
};
