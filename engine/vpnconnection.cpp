#include "vpnconnection.h"

#include "openvpnprocess.h"
#include "openvpnrunner.h"
#include "sleepwatch.h"

#include <QDebug>
#include <QTimer>

std::shared_ptr<VPNConnection> VPNConnection::instance()
{
    static std::shared_ptr<VPNConnection> connection(new VPNConnection);
    return connection;
}

VPNConnection::VPNConnection()
    : m_attemptTimer(new QTimer(this))
    , m_sleep(new SleepWatch(this))
    , m_silentTunnelMs(OpenVpnRunner::kSilentTunnelMs)
{
    qRegisterMetaType<FailureReason>("FailureReason");
    m_attemptTimer->setSingleShot(true);
    m_attemptTimer->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_attemptTimer, &QTimer::timeout, this, &VPNConnection::endAttempt);
    QObject::connect(m_sleep, &SleepWatch::resumed, this, &VPNConnection::resumed);
}

void VPNConnection::connect(const QString &config, const QString &username, const QString &password)
{
    qDebug() << "Connecting Via Open VPN";
    // An attempt still under way ends first (nothing is left to report once
    // it has reported Disconnected); the new runner starts its OpenVPN only
    // when the earlier one has ended. Nothing may leave between the two.
    if (m_runner)
        m_runner->disconnect(true);
    m_runner = new OpenVpnRunner(this);
    m_runner->setSilentTunnelMs(m_silentTunnelMs);
    QObject::connect(m_runner, &OpenVpnRunner::transfer, this, [this](qulonglong down, qulonglong up) {
        // Once a second while OpenVPN runs: the moment to see a sleep
        // where nobody announces it.
        m_sleep->check();
        emit statsChanged(down, up);
    });
    QObject::connect(m_runner, &OpenVpnRunner::refused, this, &VPNConnection::tunnelRefused);
    QObject::connect(m_runner, &OpenVpnRunner::disconnected, this, [this] {
        m_attemptTimer->stop();
        emit statusChanged(Disconnected);
    });
    QObject::connect(m_runner, &OpenVpnRunner::connected, this, [this] {
        m_attemptTimer->stop();
        emit statusChanged(Connected);
    });
    QObject::connect(m_runner, &OpenVpnRunner::connecting, this, [this] {
        // OpenVPN retries by itself for ever: each reconnect of a tunnel that
        // was up gets the whole bound again, retries before that do not.
        if (!m_attemptTimer->isActive())
            m_attemptTimer->start(m_attemptTimeoutMs);
        m_sleep->check();
        emit statusChanged(Connecting);
    });
    if (m_runner->connect(config, username, password))
        qDebug() << "OpenVPN Connect Success";
    else
        qDebug() << "OpenVPN Connect Failed";
}

void VPNConnection::disconnect(bool anotherFollows)
{
    qDebug() << "Disconnecting OpenVPN";
    if (m_runner)
        m_runner->disconnect(anotherFollows);
}

void VPNConnection::resumed()
{
    if (!m_runner)
        return;
    // Time asleep ends no attempt: the one under way gets the whole bound.
    if (m_attemptTimer->isActive())
        m_attemptTimer->start(m_attemptTimeoutMs);
    m_runner->restartNow("the computer woke from sleep");
}

void VPNConnection::endAttempt()
{
    if (!m_runner)
        return;
    const FailureReason reason = m_runner->failureReason();
    qWarning().noquote() << "Connection Attempt Timed Out:" << failureReasonName(reason);
    m_runner->disconnect();
    emit attemptTimedOut(reason);
}

void VPNConnection::whenOpenVpnEnded(QObject *context, std::function<void()> then)
{
    OpenVpnProcess::waitUntilNoneRunning(context, std::move(then));
}
