#pragma once

#include <QObject>

// Tells when the machine woke from sleep. Where logind runs it says so on the
// system bus (PrepareForSleep(false)); elsewhere time asleep shows as the boot
// clock running ahead of the monotonic one, looked at whenever the owner has
// an event anyway (check()): nothing here wakes on its own.
class SleepWatch : public QObject
{
    Q_OBJECT

public:
    // A jump of the boot clock shorter than this is not sleep.
    static constexpr qint64 kSleepMs = 2000;

    explicit SleepWatch(QObject *parent = nullptr);

    void check();

signals:
    void resumed();

private slots:
    void prepareForSleep(bool sleeping);

private:
    static qint64 asleepMs(); // boot clock minus monotonic clock

    qint64 m_asleep;
};
