#pragma once

#include "configreader.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The text OpenVPN reads on Linux: written by us from the options read, never
// the profile's own bytes, so OpenVPN reads exactly the options that were
// read (and, for a caller of the service, checked). One option a line, each
// word in double quotes with '\' and '"' escaped, inline and <connection>
// blocks written again from what was read. Each option stays on its line, so
// OpenVPN's messages name the profile's lines.
namespace CanonicalProfile {

// Options OpenVPN knows only on Windows. On Linux a bare one stops OpenVPN
// ("Unrecognized option"), so they are left out.
const QList<QByteArray> &windowsOnlyOptions();

// Options our command line gives OpenVPN after the profile: the profile's
// own value could change nothing, so it is left out.
const QList<QByteArray> &setOnOurCommandLine();

// The option OpenVPN applies for a line: "setenv opt X ..." is X.
QList<QByteArray> applied(const QList<QByteArray> &words);

// The options OpenVPN is given of those read: without the options above, and
// "allow-compression yes" as "asym": the client may take compressed packets
// but never compresses what it sends, as compressing before encrypting leaks
// what is sent.
QList<ConfigReader::Option> forOpenVpn(const QList<ConfigReader::Option> &options);

// The text of forOpenVpn(options), for options read without a problem. False,
// with the option's line, when a line would be too long for OpenVPN once
// quoted.
bool write(const QList<ConfigReader::Option> &options, QByteArray *text, int *tooLongLine);

// Reads a profile and writes its text; false with the line to log.
bool fromProfile(const QByteArray &config, QByteArray *text, QString *problem);

// A fixed text for the log.
const char *describe(ConfigReader::Problem problem);

} // namespace CanonicalProfile
