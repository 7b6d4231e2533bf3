#pragma once

#include "fakehttpservice.h"
#include "settingssandbox.h"

#include <QJsonArray>
#include <QJsonObject>

// Quorlin's outside world for page tests: a sandboxed settings store and a fake
// backend on 127.0.0.1 that also serves the bootstrap document.
struct QuorlinBackend
{
    SettingsSandbox settings;
    FakeHttpService service;

    static QByteArray firestorePath()
    {
        return QByteArrayLiteral("/v1/projects/" QUORLIN_FIRESTORE_PROJECT
                                 "/databases/(default)/documents/Data/" QUORLIN_FIRESTORE_DOCUMENT);
    }

    // Starts the service, points the bootstrap and the backend address at it.
    bool start();
    void serveBootstrap();
    void serveLogin(const QString &status, const QString &message);
    void serveServerList(const QString &result, const QString &message, const QJsonArray &servers = {});
    void serveServerCheck(const QString &status, const QString &message, int delayMs = 0);
    int requestsTo(const QByteArray &method, const QByteArray &path) const
    {
        return service.requestsTo(method, path).size();
    }

    static QJsonObject server(int id, const QString &ovpn = QString());
};
