#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>

// Client profiles written the way providers, router exports, installer
// scripts and older setups publish them. The server's details are
// placeholders, so a test can point each one at a server of its own:
// {{host}}, {{port}} (UDP), {{tcp-port}}, {{server-name}} (the certificate's
// common name), and the PEM or key text of {{ca}}, {{cert}}, {{key}},
// {{tls-auth}}, {{tls-crypt}}, {{tls-crypt-v2}} (the client key), {{crl}}.
struct ProviderProfile
{
    const char *style;
    QByteArray text;
};

namespace ProviderProfiles {

const QList<ProviderProfile> &all();

// The text with every {{name}} replaced; names without a value stay.
QByteArray fill(QByteArray text, const QHash<QByteArray, QByteArray> &values);

} // namespace ProviderProfiles
