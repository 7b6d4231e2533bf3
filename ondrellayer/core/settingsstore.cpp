/*
 * Expands the settings table into accessors that share one scope and key.
 */
#include "settingsstore.h"

namespace {
const SettingsScope kScope{"OndrelLayer", ONDRELLAYER_URL_KEY};
}

#define ONDRELLAYER_DEFINE(Name, Kind) SETTINGS_DEFINE_ACCESSORS(SettingsStore, kScope, Name, Kind)
ONDRELLAYER_SETTINGS_TABLE(ONDRELLAYER_DEFINE)
