#include "linuxprofile.h"

#include "configreader.h"

namespace LinuxProfile {

const QList<QByteArray> &windowsOnlyOptions()
{
    // The options OpenVPN 2.6 parses only under _WIN32 that a profile may
    // carry; its stand-alone Windows modes are not among them.
    static const QList<QByteArray> options{
        "block-outside-dns", "register-dns", "ip-win32",         "tap-sleep",  "dhcp-renew",
        "dhcp-release",      "dhcp-pre-release", "windows-driver", "win-sys", "show-net-up",
        "pause-exit",        "cryptoapicert",
    };
    return options;
}

QByteArray forLinux(const QByteArray &config)
{
    const ConfigReader::Result read = ConfigReader::read(config);
    if (read.problem != ConfigReader::Problem::None)
        return config; // OpenVPN stops on it anyway
    QByteArray text = config;
    // From the end, so the offsets before stay right.
    for (int i = read.options.size() - 1; i >= 0; --i) {
        const ConfigReader::Option &option = read.options.at(i);
        if (option.isInline || option.inConnection)
            continue; // neither may be in a block
        QList<QByteArray> words = option.words;
        if (words.size() > 2 && words.at(0) == "setenv" && words.at(1) == "opt")
            words = words.mid(2); // OpenVPN applies an option it knows
        if (windowsOnlyOptions().contains(words.first()))
            text.replace(option.offset, option.length, QByteArray());
        else if (words.first() == "allow-compression" && words.value(1) == "yes")
            text.replace(option.offset, option.length, "allow-compression asym");
    }
    return text;
}

} // namespace LinuxProfile
