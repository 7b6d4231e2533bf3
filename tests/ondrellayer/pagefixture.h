#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class FakeHttpService;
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

// A gateway record as the login stores it.
QJsonObject gatewayRecord(int id, const QString &name, const QString &ip = QStringLiteral("127.0.0.1:1194"));

// Stores what a successful login leaves behind.
void storeLogin(const QString &company, const QJsonArray &companyGateways, const QJsonArray &sharedGateways);

// The service's login reply: JSON scrambled with the reply key.
QByteArray scrambledLoginReply(const QJsonObject &reply);

// Points the stored (scrambled) login and device addresses at the fake service.
void pointBackendAt(const FakeHttpService &service);

// Whether a button or label shows the given picture.
bool showsPicture(const QIcon &icon, const QString &resource);
