#pragma once

#include <QMap>
#include <QString>

// Resource path of the flag for an ISO 3166-1 numeric country code, e.g.
// ":/flags/flags/flag_bangladesh.png" for 50; "" for a code without a flag.
QString flagPath(int countryCode);

// International calling code of the country of the local time zone, from
// ":/misc/country_calling_code_map.txt"; -1 when the map has no entry for it.
int localCallingCode();

// The calling-code map as localCallingCode() reads it: names without quotes,
// simplified and lowercased, to codes; later lines win. Read afresh on every call.
QMap<QString, int> callingCodeMap();

// Registers the flag images and the calling-code map, which live in this static
// library; call once from main() and from tests that read them.
void initCountryResources();
