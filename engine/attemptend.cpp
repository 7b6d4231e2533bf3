/*
 * Turns OpenVPN output lines into a failure reason. classify matches fixed line prefixes against a
 * table. FailureWatch folds each try's lines into the strongest reason seen, and keeps that reason
 * as the last try's once a restart notice ends the try. A completed connection clears both.
 */
#include "attemptend.h"

namespace {

struct Marker
{
    const char *start;
    FailureReason reason;
};

// OpenVPN 2.6's own lines, as it writes them with --verb 3.
const Marker kMarkers[] = {
    {"VERIFY ERROR:", FailureReason::Certificate},
    {"VERIFY KU ERROR", FailureReason::Certificate},
    {"VERIFY EKU ERROR", FailureReason::Certificate},
    {"VERIFY X509NAME ERROR", FailureReason::Certificate},
    {"AUTH: Received control message: AUTH_FAILED", FailureReason::Authentication},
    {"RESOLVE: Cannot resolve host address:", FailureReason::Unreachable},
    {"TCP: connect to ", FailureReason::Unreachable},
    {"read UDP", FailureReason::Unreachable},
    {"write UDP", FailureReason::Unreachable},
    {"SIGUSR1[connection failed(soft),connection-failed]", FailureReason::Unreachable},
    {"SIGUSR1[soft,ping-restart]", FailureReason::Unreachable},
    {"SIGUSR1[soft,connection-reset]", FailureReason::Unreachable},
    {"TLS Error: TLS handshake failed", FailureReason::Handshake},
    {"TLS Error: TLS key negotiation failed", FailureReason::Handshake},
};

const char kConnected[] = "Initialization Sequence Completed";
// "SIGUSR1[soft,tls-error] received, process restarting": one try has ended.
const char kTryEnded[] = "received, process restarting";

} // namespace

const char *failureReasonName(FailureReason reason)
{
    switch (reason) {
    case FailureReason::Certificate:
        return "certificate verification failed";
    case FailureReason::Authentication:
        return "authentication failed";
    case FailureReason::Unreachable:
        return "server unreachable";
    case FailureReason::Handshake:
        return "TLS handshake failed";
    case FailureReason::NoInternet:
        return "no network connection";
    case FailureReason::Unknown:
        break;
    }
    return "no reason given";
}

FailureReason FailureWatch::classify(const QByteArray &line)
{
    const QByteArray text = line.trimmed();
    for (const Marker &marker : kMarkers) {
        if (text.startsWith(marker.start))
            return marker.reason;
    }
    return FailureReason::Unknown;
}

void FailureWatch::addLine(const QByteArray &line)
{
    // Trimming drops the line end and surrounding spaces, so the endsWith check below sees the
    // text itself.
    const QByteArray text = line.trimmed();
    if (text.startsWith(kConnected)) {
        m_thisTry = m_lastTry = FailureReason::Unknown;
        return;
    }
    // qMax relies on the enum order: a Handshake line after a Certificate line keeps Certificate
    // (4 over 1).
    m_thisTry = qMax(m_thisTry, classify(text));
    // The restart line is classified first. For example, "SIGUSR1[soft,connection-reset] received,
    // process restarting" counts as Unreachable for the try it closes. A try with no reason leaves
    // the earlier last-try reason in place.
    if (text.startsWith("SIG") && text.endsWith(kTryEnded)) {
        if (m_thisTry != FailureReason::Unknown)
            m_lastTry = m_thisTry;
        m_thisTry = FailureReason::Unknown;
    }
}

FailureReason FailureWatch::reason() const
{
    // Example: after a Certificate try has ended, a new try with only Handshake lines so far
    // reports Handshake.
    return m_thisTry != FailureReason::Unknown ? m_thisTry : m_lastTry;
}
