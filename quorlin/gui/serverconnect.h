#pragma once

// Connects the chosen server, for the tray's Connect and the home page's connect
// button while idle: the backend must clear the server first, then its OpenVPN
// configuration goes to the controller with the stored credentials. On refusal
// the backend's message is shown (OK) and false returned. Call it through
// ConnectGuard::instance().run(...).
bool connectChosenServer();
