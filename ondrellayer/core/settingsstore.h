#pragma once

#include "settingstable.h"

// OndrelLayer's per-user settings: QSettings("OndrelLayer", "Marvessa Limited"),
// opened afresh by every accessor. Each row gives get<Key>() and set<Key>(value).
// Scrambled keys are stored as delivered and read back unscrambled with the URL key.
#define ONDRELLAYER_SETTINGS_TABLE(KEY)                                                            \
    KEY(ForgetURL, String)                                                                         \
    KEY(DeviceURL, Scrambled)                                                                      \
    KEY(LoginURL, Scrambled)                                                                       \
    KEY(ResetURL, String)                                                                          \
    KEY(ChangePassURL, String)                                                                     \
    KEY(FaqURL, String)                                                                            \
    KEY(PolicyURL, String)                                                                         \
    KEY(WebsiteURL, String)                                                                        \
    KEY(Email, String)                                                                             \
    KEY(WhatsAppNumbers, String)                                                                   \
    KEY(Username, String)                                                                          \
    KEY(Password, Protected)                                                                       \
    KEY(CompanyName, String)                                                                       \
    KEY(IsLoggedIn, Bool)                                                                          \
    KEY(UserType, Int)                                                                             \
    KEY(UserStatus, String)                                                                        \
    KEY(DeviceData, String)    /* the device list as JSON text */                                  \
    KEY(CompanyBundle, String) /* the company gateways as JSON text */                             \
    KEY(SharedBundle, String)  /* the shared gateways as JSON text */                              \
    KEY(ActiveServerID, Int)

class SettingsStore
{
public:
    ONDRELLAYER_SETTINGS_TABLE(SETTINGS_DECLARE_ACCESSORS)

    SettingsStore() = delete;
};
