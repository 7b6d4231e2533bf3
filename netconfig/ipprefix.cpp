#include "ipprefix.h"

#include <arpa/inet.h>

namespace netconfig {

namespace {

int maxLength(int family)
{
    return family == 6 ? 128 : 32;
}

bool bitAt(const IpPrefix &prefix, int bit)
{
    return prefix.bytes[size_t(bit / 8)] & (0x80 >> (bit % 8));
}

// The first or second half of `range`.
IpPrefix half(const IpPrefix &range, bool upper)
{
    IpPrefix part = range;
    if (upper)
        part.bytes[size_t(range.length / 8)] |= (0x80 >> (range.length % 8));
    ++part.length;
    return part;
}

} // namespace

std::optional<IpPrefix> IpPrefix::parse(int family, const QString &text)
{
    if (text == QLatin1String("default"))
        return whole(family);
    IpPrefix prefix;
    prefix.family = family;
    const QString address = text.section(QLatin1Char('/'), 0, 0);
    const QString length = text.section(QLatin1Char('/'), 1);
    prefix.length = maxLength(family);
    if (text.contains(QLatin1Char('/'))) {
        bool ok = false;
        prefix.length = length.toInt(&ok);
        if (!ok || prefix.length < 0 || prefix.length > maxLength(family))
            return std::nullopt;
    }
    if (::inet_pton(family == 6 ? AF_INET6 : AF_INET, address.toLatin1().constData(), prefix.bytes.data()) != 1)
        return std::nullopt;
    for (int bit = prefix.length; bit < maxLength(family); ++bit)
        prefix.bytes[size_t(bit / 8)] &= ~(0x80 >> (bit % 8));
    return prefix;
}

IpPrefix IpPrefix::whole(int family)
{
    IpPrefix prefix;
    prefix.family = family;
    return prefix;
}

bool IpPrefix::contains(const IpPrefix &other) const
{
    if (family != other.family || length > other.length)
        return false;
    for (int bit = 0; bit < length; ++bit) {
        if (bitAt(*this, bit) != bitAt(other, bit))
            return false;
    }
    return true;
}

bool covers(const IpPrefixes &parts, const IpPrefix &range)
{
    // Covered when one part holds all of it, or both halves are covered by
    // the parts inside it. Each level keeps only those: the depth is at most
    // the longest prefix, and the first uncovered half ends the search.
    IpPrefixes inside;
    for (const IpPrefix &part : parts) {
        if (part.contains(range))
            return true;
        if (range.contains(part))
            inside << part;
    }
    if (inside.isEmpty() || range.length >= maxLength(range.family))
        return false;
    return covers(inside, half(range, false)) && covers(inside, half(range, true));
}

} // namespace netconfig
