#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Whether an OpenVPN configuration from an unprivileged caller is a client
// profile that OpenVPN may run as root: every option is judged by what it can
// do (docs/service.md, "Options a caller may use"). Options that can run a
// program, load code, read or write a file of the profile's choosing, listen,
// or reach the management channel are refused, and so is every option the
// check does not know.
struct ProfileVerdict
{
    bool allowed = true;
    // Only fixed texts and option names, so they can go to the log as they are.
    QString option; // the first option refused
    int line = 0;   // its line, from 1
    QString reason;
};

namespace ProfileCheck {

// Whether a network device of that name exists now (someone else's tunnel).
using DeviceExists = std::function<bool(const QByteArray &name)>;

ProfileVerdict check(const QByteArray &config, const DeviceExists &deviceExists = DeviceExists());

} // namespace ProfileCheck
