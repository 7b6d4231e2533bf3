#include "vpnconnection.h"

#include "openvpnprocess.h"
#include "openvpnrunner.h"

#include <QDebug>

std::shared_ptr<VPNConnection> VPNConnection::instance()
{
    static std::shared_ptr<VPNConnection> connection(new VPNConnection);
    return connection;
}

void VPNConnection::connect(const QString &config, const QString &username, const QString &password)
{
    qDebug() << "Connecting Via Open VPN";
    // An attempt still under way ends first (nothing is left to report once
    // it has reported Disconnected); the new runner starts its OpenVPN only
    // when the earlier one has ended.
    if (m_runner)
        m_runner->disconnect();
    m_runner = new OpenVpnRunner(this);
    QObject::connect(m_runner, &OpenVpnRunner::transfer, this,
                     [this](qulonglong down, qulonglong up) { emit statsChanged(down, up); });
    QObject::connect(m_runner, &OpenVpnRunner::disconnected, this,
                     [this] { emit statusChanged(Disconnected); });
    QObject::connect(m_runner, &OpenVpnRunner::connected, this,
                     [this] { emit statusChanged(Connected); });
    QObject::connect(m_runner, &OpenVpnRunner::connecting, this,
                     [this] { emit statusChanged(Connecting); });
    if (m_runner->connect(config, username, password))
        qDebug() << "OpenVPN Connect Success";
    else
        qDebug() << "OpenVPN Connect Failed";
}

void VPNConnection::disconnect()
{
    qDebug() << "Disconnecting OpenVPN";
    if (m_runner)
        m_runner->disconnect();
}

void VPNConnection::whenOpenVpnEnded(QObject *context, std::function<void()> then)
{
    OpenVpnProcess::waitUntilNoneRunning(context, std::move(then));
}
