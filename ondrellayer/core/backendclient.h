#pragma once

#include "apiresult.h"
#include "deviceinfo.h"

#include <QString>

// OndrelLayer's backend calls. Synchronous: each waits in a local event loop.
// Results are ("1", message) on success, ("2", error text) on a failure the client
// detects, or the backend's own "response_code" as decimal text.

// Reads the bootstrap document and stores the backend addresses and links.
// Returns "Success", "Empty Firestore" or the network error text.
QString fetchRemoteConfig();

// Logs in and registers this computer as one of the user's devices; on success
// stores the credentials, the account fields and both gateway lists.
ApiResult login(const QString &email, const QString &password);

// Fetches the user's registered devices into DeviceData.
ApiResult getDevices();

// Asks for a password-reset link for `email`; element 1 is the service's answer.
ApiResult requestPasswordReset(const QString &email);

// ForgetURL followed by the e-mail, encoded so that it stays one query value.
QString passwordResetAddress(const QString &forgetUrl, const QString &email);
