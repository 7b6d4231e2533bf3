/*
 * Helpers shared by the page tests. LinkCatcher registers itself as the desktop URL handler for
 * each scheme it is given, for as long as it lives, and records each URL instead of letting it
 * launch another program. The free functions build gateway records, seed SettingsStore with a
 * logged-in state or with the fake service's backend addresses, and compare an icon's picture
 * against a resource.
 */
#include "pagefixture.h"

#include "fakeondrellayerservice.h"
#include "settingsstore.h"

#include <QDesktopServices>
#include <QIcon>
#include <QImage>
#include <QJsonDocument>
#include <QPixmap>

LinkCatcher::LinkCatcher(const QStringList &schemes)
    : m_schemes(schemes)
{
    // Registering the slot name "open" makes QDesktopServices::openUrl for these schemes call
    // open(), which appends to opened instead of starting an application.
    for (const QString &scheme : m_schemes)
        QDesktopServices::setUrlHandler(scheme, this, "open");
}

LinkCatcher::~LinkCatcher()
{
    // Each scheme is unset so that, once the catcher is gone, opening a link of that scheme no
    // longer reaches this object.
    for (const QString &scheme : m_schemes)
        QDesktopServices::unsetUrlHandler(scheme);
}

QJsonObject gatewayRecord(int id, const QString &name)
{
    return FakeOndrelLayerService::gateway(id, name, QStringLiteral("127.0.0.1:1194"),
                                           QStringLiteral("remote remoteIP remotePort\nnot-an-openvpn-option\n"));
}

void storeLogin(const QString &company, const QJsonArray &companyGateways, const QJsonArray &sharedGateways)
{
    SettingsStore::setIsLoggedIn(true);
    SettingsStore::setCompanyName(company);
    SettingsStore::setCompanyBundle(QString::fromUtf8(QJsonDocument(companyGateways).toJson()));
    SettingsStore::setSharedBundle(QString::fromUtf8(QJsonDocument(sharedGateways).toJson()));
}

void pointBackendAt(const FakeOndrelLayerService &backend)
{
    const QMap<QString, QString> fields = backend.bootstrapFields();
    SettingsStore::setLoginURL(fields.value(QStringLiteral("LoginURL")));
    SettingsStore::setDeviceURL(fields.value(QStringLiteral("DeviceURL")));
    SettingsStore::setForgetURL(fields.value(QStringLiteral("ForgetURL")));
}

bool showsPicture(const QIcon &icon, const QString &resource)
{
    // Both images are taken at 16x16. A null picture counts as not shown, even when the resource
    // would also give a null image.
    const QImage shown = icon.pixmap(QSize(16, 16)).toImage();
    return !shown.isNull() && shown == QIcon(resource).pixmap(QSize(16, 16)).toImage();
}
