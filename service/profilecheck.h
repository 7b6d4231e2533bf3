#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Whether an OpenVPN configuration from an unprivileged caller is a plain
// client profile: every option must be on a list of what a client needs, and
// none may name a file, a program, a plugin or a management channel. OpenVPN
// runs it as root, so anything else could run code or touch files as root.
struct ProfileVerdict
{
    bool allowed = true;
    QString option; // the first option refused
    int line = 0;   // its line, from 1
    QString reason;
};

namespace ProfileCheck {

ProfileVerdict check(const QByteArray &config);

// Splits one configuration line the way OpenVPN does: blanks separate,
// "..." and '...' quote, a backslash escapes outside single quotes, '#' or
// ';' at the start of a word begins a comment. False on an open quote.
bool splitLine(const QByteArray &line, QList<QByteArray> *words);

} // namespace ProfileCheck
