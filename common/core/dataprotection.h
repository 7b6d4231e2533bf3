#pragma once

#include <QByteArray>
#include <QString>

// Per-user protection of secrets at rest. On Windows this is the Data Protection
// API in the current user's scope; elsewhere a per-user random key kept in a file
// only the user can read, sealed with XChaCha20-Poly1305.
namespace DataProtection {

// The protected form of plain; an empty array when protection is not possible.
QByteArray protect(const QByteArray &plain);

// Recovers the plain bytes; false for a blob made with another key, a damaged
// blob or a missing key.
bool unprotect(const QByteArray &blob, QByteArray *plain);

// Folder holding the per-user key: <data home>/Marvessa Limited, where the data
// home is the XDG data folder unless setDataHome() chose another (tests do).
QString keyDirectory();
QString keyFilePath();
void setDataHome(const QString &dir); // empty restores the XDG data folder

} // namespace DataProtection
