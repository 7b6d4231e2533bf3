/*
 * Keeps one process-wide map from owner pointer to the prefixes it routes; take() checks every
 * other owner's prefixes, then replaces the caller's entry, and release() drops it.
 */
#include "routeclaims.h"

#include <QHash>

namespace netconfig {

namespace {

QHash<const void *, IpPrefixes> &claims()
{
    static QHash<const void *, IpPrefixes> held;
    return held;
}

} // namespace

bool RouteClaims::take(const void *owner, const IpPrefixes &wanted)
{
    for (auto it = claims().cbegin(); it != claims().cend(); ++it) {
        if (it.key() == owner)
            continue;
        for (const IpPrefix &theirs : it.value()) {
            // A length-0 prefix held by another owner blocks every take, even one with empty
            // wanted.
            if (theirs.length == 0)
                return false;
            for (const IpPrefix &mine : wanted) {
                if (mine.overlaps(theirs))
                    return false;
            }
        }
    }
    // Empty wanted drops the entry.
    if (wanted.isEmpty())
        claims().remove(owner);
    else
        claims().insert(owner, wanted);
    return true;
}

void RouteClaims::release(const void *owner)
{
    claims().remove(owner);
}

} // namespace netconfig
