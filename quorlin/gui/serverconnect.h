#pragma once

#include <QJsonObject>

// The server the program shows and connects: the stored choice, or the one
// findServerById falls back to (none chosen yet, or no longer listed). That
// one then becomes the stored choice, so the list marks the server the box
// shows and the tunnel goes to. Empty without a cached list.
QJsonObject chosenServer();

// Connects the chosen server, for the tray's Connect and the home page's connect
// button while idle: the backend must clear the server first, then its OpenVPN
// configuration goes to the controller with the stored credentials. On refusal
// the backend's message is shown (OK) and false returned. Call it through
// ConnectGuard::instance().run(...).
bool connectChosenServer();
