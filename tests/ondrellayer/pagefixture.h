#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class FakeOndrelLayerService;
class QIcon;

// Takes the links the pages hand to the desktop, for the schemes given, instead
// of starting a browser or mail program.
class LinkCatcher : public QObject
{
    Q_OBJECT
public:
    explicit LinkCatcher(const QStringList &schemes = {QStringLiteral("http"), QStringLiteral("https"),
                                                       QStringLiteral("mailto"), QStringLiteral("file"),
                                                       QStringLiteral("ftp"), QStringLiteral("javascript")});
    ~LinkCatcher() override;

    QList<QUrl> opened;

public slots:
    void open(const QUrl &url) { opened << url; }

private:
    QStringList m_schemes;
};

// A gateway record as the login stores it, with a template OpenVPN refuses while
// reading it, so a test connection never leaves the machine.
QJsonObject gatewayRecord(int id, const QString &name);

// Stores what a successful login leaves behind.
void storeLogin(const QString &company, const QJsonArray &companyGateways, const QJsonArray &sharedGateways);

// Stores the backend addresses as the fake service's bootstrap would.
void pointBackendAt(const FakeOndrelLayerService &backend);

// Whether a button or label shows the given picture.
bool showsPicture(const QIcon &icon, const QString &resource);
