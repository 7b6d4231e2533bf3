#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QtGlobal>

// Why OpenVPN's tries to connect failed, as far as its output tells, from the
// least telling to the most: within one try a vaguer line that follows (the
// handshake failed) never hides the cause seen before it (the certificate).
enum class FailureReason : qint32 {
    Unknown = 0,
    Handshake,
    Unreachable,
    Authentication,
    Certificate,
    // Not from OpenVPN: this machine had no way out at all (no default
    // route, or its link down) when the attempt ended.
    NoInternet,
};

Q_DECLARE_METATYPE(FailureReason)

// Fixed text for the log; never anything OpenVPN wrote.
const char *failureReasonName(FailureReason reason);

// Follows OpenVPN's output lines for one connection and keeps the reason its
// latest try failed. A connection (Initialization Sequence Completed) forgets
// everything before it.
class FailureWatch
{
public:
    // The reason one output line names, Unknown for most lines. Markers count
    // only at the start of a line (OpenVPN runs with --suppress-timestamps):
    // text inside a line can come from the profile, the server or our own
    // management commands.
    static FailureReason classify(const QByteArray &line);

    void addLine(const QByteArray &line);
    // The reason of the try under way when it has one, else of the last try
    // that had one.
    FailureReason reason() const;

private:
    FailureReason m_thisTry = FailureReason::Unknown;
    FailureReason m_lastTry = FailureReason::Unknown;
};
