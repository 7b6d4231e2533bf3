#pragma once

#include "kernelroutes.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace netconfig {

// What one tunnel that took the default route lets through the block.
struct BlockOpening
{
    QString device;          // the tunnel device: everything through it
    QStringList resolvers;   // DNS only to these (none: DNS through the tunnel alone)
    QStringList localNetworks; // the physical links' own subnets, "198.51.100.0/24"

    bool operator==(const BlockOpening &other) const
    {
        return device == other.device && resolvers == other.resolvers && localNetworks == other.localNetworks;
    }
};

// Nothing leaves, arrives or is forwarded outside the tunnels while a tunnel
// that took the default route wants it: one nftables table of ours (inet
// family, so IPv4 and IPv6 alike, and no iptables needed), written whole in
// one transaction over netlink with libnftables, read back after each write,
// and gone when nobody holds it. Let through: loopback; OpenVPN's own
// packets (they carry kOpenVpnMark, which it sets on its socket for
// `--mark`) and their answers; the tunnel devices; DHCP and IPv6 neighbour
// discovery on the physical links, and the links' own subnets (the printer,
// the home router's page), as the IPv6 guard keeps them; DNS only to the
// resolvers the tunnels pushed, on the local network too. Names and addresses in it are checked, never a caller's text.
//
// One per process, like the resolver file: each tunnel holds it with its
// own opening, and the table is the union of all.
class FirewallBlock
{
public:
    static constexpr uint32_t kOpenVpnMark = 0x4d76;
    static constexpr const char *kTable = "marvessa_vpn";

    static FirewallBlock &instance();

    // `holder` (any key unique to a tunnel) wants the block with `opening`;
    // false when the table could not be written as meant (logged). Without
    // `readBack` only the kernel's acceptance of the transaction counts, and
    // the caller reads it back with checkTable() once nothing waits for it.
    bool hold(const void *holder, const BlockOpening &opening, bool readBack = true);
    // The table in the kernel is the one last written (a mismatch is logged).
    bool checkTable();
    // The block goes when its last holder lets go.
    bool release(const void *holder);
    bool isHeldBy(const void *holder) const { return m_openings.contains(holder); }

    // The tunnel through `device` carries everything by default: a default
    // route, def1's halves, or IPv6's ::/3 and 2000::/4 go through it.
    static bool takesDefaultRoute(const KernelRoutes &routes, const QString &device);
    // The subnets on the links other than `device` (routes without a gateway),
    // as they stay reachable beside the tunnel: no wider than a /16 (IPv4) or
    // a /48 (IPv6), so that a link cannot claim the internet as its own.
    static QStringList localNetworks(const KernelRoutes &routes, const QString &device);

    // Removes our table whoever made it (an earlier run); true when it is gone.
    bool removeTable();

    // The commands for these openings: the table replaced in one
    // transaction (nothing when `openings` is empty: the table removed).
    static QByteArray commands(const QList<BlockOpening> &openings);

    // How commands reach the kernel (default, and with none given:
    // libnftables); tests pass their own. `output` receives the JSON
    // listing for a "list" command.
    using Runner = std::function<bool(const QByteArray &commands, QByteArray *output, QString *error)>;
    void setRunner(Runner runner);
    static bool runNftables(const QByteArray &commands, QByteArray *output, QString *error);

private:
    FirewallBlock();
    QList<BlockOpening> sortedOpenings() const;
    bool write(bool readBack = true);
    bool verify(const QList<BlockOpening> &openings);

    QHash<const void *, BlockOpening> m_openings;
    Runner m_run;
};

} // namespace netconfig
