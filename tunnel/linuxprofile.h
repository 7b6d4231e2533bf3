#pragma once

#include <QByteArray>
#include <QList>

// The text OpenVPN reads on Linux, made from a profile written for every
// platform. Only whole lines change, so OpenVPN's line numbers stay those of
// the profile.
namespace LinuxProfile {

// Options OpenVPN knows only on Windows. On Linux a bare one stops OpenVPN
// ("Unrecognized option"), so they are left out.
const QList<QByteArray> &windowsOnlyOptions();

// Leaves out the Windows-only options and turns "allow-compression yes" into
// "asym": the client may take compressed packets but never compresses what
// it sends, as compressing before encrypting leaks what is sent.
QByteArray forLinux(const QByteArray &config);

} // namespace LinuxProfile
