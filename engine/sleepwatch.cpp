/*
 * Tells when the machine resumed from sleep by two routes: on Linux, logind's
 * PrepareForSleep(false) on the system bus calls prepareForSleep(), and check() compares how far
 * the boot clock has run ahead of the monotonic one against the last value seen. Both routes store
 * the current gap before emitting resumed(), so one sleep is reported once.
 */
#include "sleepwatch.h"

#include <QDebug>
#ifdef Q_OS_LINUX
#include <QDBusConnection>

#include <time.h>
#endif

SleepWatch::SleepWatch(QObject *parent)
    : QObject(parent)
    , m_asleep(asleepMs())
{
#ifdef Q_OS_LINUX
    QDBusConnection::systemBus().connect(QStringLiteral("org.freedesktop.login1"),
                                         QStringLiteral("/org/freedesktop/login1"),
                                         QStringLiteral("org.freedesktop.login1.Manager"),
                                         QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
#endif
}

qint64 SleepWatch::asleepMs()
{
#ifdef Q_OS_LINUX
    timespec boot{}, monotonic{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    clock_gettime(CLOCK_MONOTONIC, &monotonic);
    // The gap in milliseconds. For example, a boot clock of 105.1 s and a monotonic clock of 100.3
    // s give 5000 + (-200) = 4800 ms.
    return (boot.tv_sec - monotonic.tv_sec) * 1000 + (boot.tv_nsec - monotonic.tv_nsec) / 1000000;
#else
    return 0;
#endif
}

void SleepWatch::check()
{
    const qint64 asleep = asleepMs();
    // For example, a stored gap of 4800 and a current one of 7000 grow by 2200, at least kSleepMs,
    // so this counts as a sleep.
    if (asleep - m_asleep < kSleepMs)
        return;
    m_asleep = asleep;
    qInfo() << "Resumed From Sleep";
    emit resumed();
}

void SleepWatch::prepareForSleep(bool sleeping)
{
    if (sleeping)
        return;
    // The clocks would tell the same sleep once more.
    m_asleep = asleepMs();
    qInfo() << "Resumed From Sleep";
    emit resumed();
}
