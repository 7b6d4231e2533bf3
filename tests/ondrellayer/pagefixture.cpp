#include "pagefixture.h"

#include "fakehttpservice.h"
#include "scramble.h"
#include "settingsstore.h"

#include <QDesktopServices>
#include <QIcon>
#include <QImage>
#include <QJsonDocument>
#include <QPixmap>

LinkCatcher::LinkCatcher(const QStringList &schemes)
    : m_schemes(schemes)
{
    for (const QString &scheme : m_schemes)
        QDesktopServices::setUrlHandler(scheme, this, "open");
}

LinkCatcher::~LinkCatcher()
{
    for (const QString &scheme : m_schemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

QJsonObject gatewayRecord(int id, const QString &name, const QString &ip)
{
    return QJsonObject{{QStringLiteral("ip_id"), id},
                       {QStringLiteral("ipName"), name},
                       {QStringLiteral("ip"), ip},
                       // A template OpenVPN refuses while reading it, so a test connection never leaves the machine.
                       {QStringLiteral("config"),
                        QString::fromLatin1(QByteArray("remote remoteIP remotePort\nnot-an-openvpn-option\n").toBase64())}};
}

void storeLogin(const QString &company, const QJsonArray &companyGateways, const QJsonArray &sharedGateways)
{
    SettingsStore::setIsLoggedIn(true);
    SettingsStore::setCompanyName(company);
    SettingsStore::setCompanyBundle(QString::fromUtf8(QJsonDocument(companyGateways).toJson()));
    SettingsStore::setSharedBundle(QString::fromUtf8(QJsonDocument(sharedGateways).toJson()));
}

QByteArray scrambledLoginReply(const QJsonObject &reply)
{
    return scramble(QString::fromLatin1(QJsonDocument(reply).toJson(QJsonDocument::Compact)),
                    QStringLiteral(ONDRELLAYER_REPLY_KEY))
        .toLatin1();
}

void pointBackendAt(const FakeHttpService &service)
{
    const QString key = QStringLiteral(ONDRELLAYER_URL_KEY);
    SettingsStore::setLoginURL(scramble(service.url(QStringLiteral("/login")).toString(), key));
    SettingsStore::setDeviceURL(scramble(service.url(QStringLiteral("/devices")).toString(), key));
    SettingsStore::setForgetURL(service.url(QStringLiteral("/forget?email=")).toString());
}

bool showsPicture(const QIcon &icon, const QString &resource)
{
    const QImage shown = icon.pixmap(QSize(16, 16)).toImage();
    return !shown.isNull() && shown == QIcon(resource).pixmap(QSize(16, 16)).toImage();
}
