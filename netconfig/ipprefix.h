#pragma once

#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace netconfig {

// An address range as routes name it: "203.0.113.0/24", "2000::/4", a host
// address, or "default".
struct IpPrefix
{
    int family = 4; // 4 or 6
    std::array<unsigned char, 16> bytes{};
    int length = 0;

    // Nothing when `text` is no prefix of `family`; host bits are cleared.
    static std::optional<IpPrefix> parse(int family, const QString &text);
    // All of a family: 0.0.0.0/0 or ::/0.
    static IpPrefix whole(int family);

    bool contains(const IpPrefix &other) const;
    bool overlaps(const IpPrefix &other) const { return contains(other) || other.contains(*this); }
    bool operator==(const IpPrefix &other) const
    {
        return family == other.family && length == other.length && bytes == other.bytes;
    }
};
using IpPrefixes = QList<IpPrefix>;

// Whether `parts` together leave no address of `range` out: ::/1 and 8000::/1
// cover ::/0, ::/3 and 2000::/4 do not. Parts of another family count for nothing.
bool covers(const IpPrefixes &parts, const IpPrefix &range);

} // namespace netconfig
