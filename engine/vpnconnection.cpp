#include "vpnconnection.h"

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
    // An earlier runner keeps going until its own process ends.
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
