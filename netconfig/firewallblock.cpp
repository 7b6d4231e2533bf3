/*
 * Builds and applies an inet nftables table that drops all traffic except what the tunnels holding
 * the block allow. Each holder registers a BlockOpening under its own key. hold() and release()
 * rebuild the whole table from all held openings, sorted by device, through chainRules() and
 * commands(), and submit it as one batch via the replaceable runner. The batch deletes and
 * recreates the table, so a release by the last holder just leaves none. verify() lists the table
 * back as JSON and checks that each of the three chains drops by policy and holds as many rules as
 * were generated.
 */
#include "firewallblock.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <memory>
#include <optional>

#include <arpa/inet.h>
#include <nftables/libnftables.h>

namespace netconfig {

namespace {

// Ahead of the usual filter chains (priority 0): our verdicts come first,
// and a drop anywhere is final whatever other tables accept.
const char *const kChainHead = "type filter hook %1 priority -10; policy drop;";
// One chain per hook, named after it; verify() relies on each chain's name equalling its hook.
const char *const kChains[] = {"output", "input", "forward"};

// Only kernel-style device names reach the rules, quoted.
bool isDeviceName(const QString &name)
{
    // Letters, digits, '_', '.' and '-', up to 15 characters; any other name is dropped rather
    // than put into a rule.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_.-]{1,15}$"));
    return pattern.match(name).hasMatch();
}

// An address as the kernel would print it, and its family (0: not one).
int canonicalAddress(const QString &text, QString *canonical)
{
    unsigned char address[16];
    char printed[INET6_ADDRSTRLEN] = {};
    // Tries IPv4, then IPv6. The round trip through inet_pton and inet_ntop normalises, e.g.
    // "2001:DB8:0::1" to "2001:db8::1", so duplicates compare equal.
    for (const int family : {AF_INET, AF_INET6}) {
        if (inet_pton(family, text.toLatin1().constData(), address) == 1 &&
            inet_ntop(family, address, printed, sizeof printed)) {
            *canonical = QString::fromLatin1(printed);
            return family;
        }
    }
    return 0;
}

// "198.51.100.0/24", read and printed back in the kernel's way.
struct Prefix
{
    int family = 0;
    int length = 0;
    // Address bytes in network order; IPv4 uses only the first four.
    unsigned char bytes[16] = {};
    QString text;

    static std::optional<Prefix> read(const QString &network)
    {
        Prefix prefix;
        QString address;
        prefix.family = canonicalAddress(network.section(QLatin1Char('/'), 0, 0), &address);
        bool ok = false;
        // A missing length fails toInt, so a plain address without "/n" is rejected.
        prefix.length = network.section(QLatin1Char('/'), 1).toInt(&ok);
        const int bits = prefix.family == AF_INET ? 32 : 128;
        if (prefix.family == 0 || !ok || prefix.length < 0 || prefix.length > bits ||
            inet_pton(prefix.family, address.toLatin1().constData(), prefix.bytes) != 1)
            return std::nullopt;
        prefix.text = address + QLatin1Char('/') + QString::number(prefix.length);
        return prefix;
    }
    bool contains(const Prefix &other) const
    {
        if (other.family != family || other.length < length)
            return false;
        for (int bit = 0; bit < length; ++bit) {
            // Bits are taken most significant first within each byte.
            const int mask = 0x80 >> (bit % 8);
            if ((bytes[bit / 8] & mask) != (other.bytes[bit / 8] & mask))
                return false;
        }
        return true;
    }
};

QString set(const QStringList &items)
{
    // nftables set syntax, e.g. { "eth0", "tun0" }.
    return QStringLiteral("{ ") + items.join(QStringLiteral(", ")) + QStringLiteral(" }");
}

// The rules of each chain, in order; the same lists tell verify() how many
// rules each chain must have.
QHash<QString, QStringList> chainRules(const QList<BlockOpening> &openings)
{
    QStringList devices, resolvers4, resolvers6, local4, local6;
    QList<Prefix> local;
    for (const BlockOpening &opening : openings) {
        for (const QString &network : opening.localNetworks) {
            const std::optional<Prefix> prefix = Prefix::read(network);
            // Networks wider than /16 for IPv4 or /48 for IPv6 are not opened.
            if (prefix && prefix->length >= (prefix->family == AF_INET ? 16 : 48))
                local << *prefix;
        }
        // Devices are stored quoted, so they go into the set as strings and the duplicate check
        // compares quoted with quoted.
        if (isDeviceName(opening.device) && !devices.contains('"' + opening.device + '"'))
            devices << '"' + opening.device + '"';
        for (const QString &resolver : opening.resolvers) {
            QString address;
            const int family = canonicalAddress(resolver, &address);
            if (family == 0)
                continue;
            QStringList &list = family == AF_INET6 ? resolvers6 : resolvers4;
            if (!list.contains(address))
                list << address;
        }
    }
    // A set may not hold a prefix inside another (block-local's host route
    // to the home router inside the home subnet): only the widest are kept.
    for (const Prefix &prefix : qAsConst(local)) {
        const bool inside = std::any_of(local.begin(), local.end(), [&prefix](const Prefix &other) {
            // A prefix is dropped when another contains it and is wider, or is the same network
            // with smaller text, so of two spellings of one network exactly one survives.
            return other.contains(prefix) && (!prefix.contains(other) || other.text < prefix.text);
        });
        QStringList &list = prefix.family == AF_INET6 ? local6 : local4;
        if (!inside && !list.contains(prefix.text))
            list << prefix.text;
    }
    // Printed as eight hex digits; a mark of 1 would give 0x00000001.
    const QString mark = QStringLiteral("0x%1").arg(FirewallBlock::kOpenVpnMark, 8, 16, QLatin1Char('0'));
    const QString dns = QStringLiteral("meta l4proto { tcp, udp } th dport 53");
    QStringList output{QStringLiteral("oifname \"lo\" accept"),
                       // Answers to OpenVPN's packets are known by the mark conntrack keeps.
                       QStringLiteral("meta mark %1 ct mark set %1 accept").arg(mark)};
    // Port 53 is filtered only when some tunnel names resolvers: it then reaches only those
    // addresses, and a family with none has all its port-53 traffic dropped.
    if (!resolvers4.isEmpty() || !resolvers6.isEmpty()) {
        output << (resolvers4.isEmpty() ? QStringLiteral("meta nfproto ipv4 %1 drop").arg(dns)
                                        : QStringLiteral("%1 ip daddr != %2 drop").arg(dns, set(resolvers4)));
        output << (resolvers6.isEmpty() ? QStringLiteral("meta nfproto ipv6 %1 drop").arg(dns)
                                        : QStringLiteral("%1 ip6 daddr != %2 drop").arg(dns, set(resolvers6)));
    }
    // Inbound packets of connections that OpenVPN's marked packets started are let in by the
    // conntrack mark.
    QStringList input{QStringLiteral("iifname \"lo\" accept"), QStringLiteral("ct mark %1 accept").arg(mark)};
    if (!local4.isEmpty()) {
        output << QStringLiteral("ip daddr %1 accept").arg(set(local4));
        input << QStringLiteral("ip saddr %1 accept").arg(set(local4));
    }
    if (!local6.isEmpty()) {
        output << QStringLiteral("ip6 daddr %1 accept").arg(set(local6));
        input << QStringLiteral("ip6 saddr %1 accept").arg(set(local6));
    }
    // The forward chain holds only tunnel rules: traffic out through a tunnel device, and
    // established replies coming back in. With no device it stays empty, and its drop policy stops
    // all forwarding.
    QStringList forward;
    if (!devices.isEmpty()) {
        output << QStringLiteral("oifname %1 accept").arg(set(devices));
        input << QStringLiteral("iifname %1 accept").arg(set(devices));
        forward << QStringLiteral("oifname %1 accept").arg(set(devices))
                << QStringLiteral("iifname %1 ct state established,related accept").arg(set(devices));
    }
    // The physical link keeps its address: DHCP, DHCPv6 and neighbour discovery.
    output << QStringLiteral("udp sport 68 udp dport 67 accept") << QStringLiteral("udp sport 546 udp dport 547 accept")
           << QStringLiteral("icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } accept");
    input << QStringLiteral("udp sport 67 udp dport 68 accept") << QStringLiteral("udp sport 547 udp dport 546 accept")
          << QStringLiteral("icmpv6 type { nd-router-advert, nd-neighbor-solicit, nd-neighbor-advert, nd-redirect } "
                            "accept");
    return {{QStringLiteral("output"), output}, {QStringLiteral("input"), input}, {QStringLiteral("forward"), forward}};
}

} // namespace

bool FirewallBlock::runNftables(const QByteArray &commands, QByteArray *output, QString *error)
{
    // One context for the process: making one costs more than the
    // transaction itself, and a tunnel's connect waits for the block.
    static nft_ctx *const context = [] {
        nft_ctx *made = nft_ctx_new(NFT_CTX_DEFAULT);
        if (made) {
            nft_ctx_buffer_output(made);
            nft_ctx_buffer_error(made);
        }
        return made;
    }();
    // The context is made only once, so a failed creation makes every later run fail.
    if (!context) {
        *error = QStringLiteral("no nftables context");
        return false;
    }
    // JSON output only when a caller wants the listing; the flags belong to the shared context, so
    // they are set on every run.
    nft_ctx_output_set_flags(context, output ? NFT_CTX_OUTPUT_JSON : 0);
    const bool ok = nft_run_cmd_from_buffer(context, commands.constData()) == 0;
    // Read either way: reading empties the buffers for the next run.
    const QByteArray printed(nft_ctx_get_output_buffer(context));
    const QString failure = QString::fromUtf8(nft_ctx_get_error_buffer(context));
    if (output)
        *output = printed;
    if (!ok)
        *error = failure.section(QLatin1Char('\n'), 0, 0).left(200);
    return ok;
}

namespace {

QString tableName()
{
    return QStringLiteral("inet ") + QLatin1String(FirewallBlock::kTable);
}

} // namespace

void FirewallBlock::setRunner(Runner runner)
{
    // An empty runner restores the real nftables one.
    m_run = runner ? std::move(runner) : Runner(runNftables);
}

FirewallBlock::FirewallBlock()
    : m_run(runNftables)
{
}

FirewallBlock &FirewallBlock::instance()
{
    // Never destroyed: tunnels may end at static destruction.
    static auto *block = new FirewallBlock;
    return *block;
}

QByteArray FirewallBlock::commands(const QList<BlockOpening> &openings)
{
    // Made first so that the delete never fails: the whole batch is one
    // transaction, and a reader sees the old table or the new one.
    QString text = QStringLiteral("add table %1\ndelete table %1\n").arg(tableName());
    // With no openings the batch is only add-then-delete, which leaves no table at all.
    if (!openings.isEmpty()) {
        text += QStringLiteral("add table %1\n").arg(tableName());
        const QHash<QString, QStringList> rules = chainRules(openings);
        // Each chain is declared with its hook and drop policy before its rules are added, in
        // chainRules' order.
        for (const char *chain : kChains) {
            const QString name = QLatin1String(chain);
            text += QStringLiteral("add chain %1 %2 { %3 }\n")
                        .arg(tableName(), name, QString::fromLatin1(kChainHead).arg(name));
            for (const QString &rule : rules.value(name))
                text += QStringLiteral("add rule %1 %2 %3\n").arg(tableName(), name, rule);
        }
    }
    return text.toLatin1();
}

bool FirewallBlock::takesDefaultRoute(const KernelRoutes &routes, const QString &device)
{
    static const QStringList defaults{QStringLiteral("default"), QStringLiteral("0.0.0.0/1"),
                                      QStringLiteral("128.0.0.0/1"), QStringLiteral("::/3"),
                                      QStringLiteral("2000::/4")};
    return !device.isEmpty() && std::any_of(routes.begin(), routes.end(), [&device](const KernelRoute &route) {
               return route.device == device && defaults.contains(route.destination);
           });
}

QStringList FirewallBlock::localNetworks(const KernelRoutes &routes, const QString &device)
{
    QStringList networks;
    for (const KernelRoute &route : routes) {
        // Keeps directly reached networks on other devices: routes via a gateway, on the tunnel,
        // on loopback or default are skipped. A bare host address gets /32 or /128 appended.
        if (route.device == device || route.device == QLatin1String("lo") || !route.gateway.isEmpty() ||
            route.destination == QLatin1String("default"))
            continue;
        const QString network = route.destination.contains(QLatin1Char('/'))
                                    ? route.destination
                                    : route.destination + (route.family == 6 ? "/128" : "/32");
        if (!networks.contains(network))
            networks << network;
    }
    return networks;
}

bool FirewallBlock::hold(const void *holder, const BlockOpening &opening, bool readBack)
{
    // An identical opening already held under this key writes nothing.
    if (m_openings.contains(holder) && m_openings.value(holder) == opening)
        return true;
    // Taken before the insert, so "On" is logged only when the block goes from no holder to one.
    const bool first = m_openings.isEmpty();
    m_openings.insert(holder, opening);
    const bool ok = write(readBack);
    if (ok && first)
        qInfo() << "Firewall Block On";
    return ok;
}

bool FirewallBlock::release(const void *holder)
{
    // An unknown holder returns true without a write.
    if (!m_openings.remove(holder))
        return true;
    const bool ok = write();
    if (ok && m_openings.isEmpty())
        qInfo() << "Firewall Block Off";
    return ok;
}

bool FirewallBlock::removeTable()
{
    // Whoever still holds the block is let go: a later release must not
    // write their union back.
    m_openings.clear();
    QString error;
    // commands({}) is the add-then-delete batch, which removes the table whether or not it exists.
    if (m_run(commands({}), nullptr, &error))
        return true;
    qCritical().noquote() << "Firewall Error:" << error;
    return false;
}

QList<BlockOpening> FirewallBlock::sortedOpenings() const
{
    QList<BlockOpening> openings = m_openings.values();
    // Sorting by device makes the rule order follow device names rather than hash order.
    std::sort(openings.begin(), openings.end(),
              [](const BlockOpening &a, const BlockOpening &b) { return a.device < b.device; });
    return openings;
}

bool FirewallBlock::write(bool readBack)
{
    QString error;
    if (!m_run(commands(sortedOpenings()), nullptr, &error)) {
        qCritical().noquote() << "Firewall Error:" << error;
        return false;
    }
    // When read-back is asked, a batch that applied can still fail verification.
    return !readBack || checkTable();
}

bool FirewallBlock::checkTable()
{
    const QList<BlockOpening> openings = sortedOpenings();
    // With no openings the table was deleted, and there is nothing to check.
    if (openings.isEmpty() || verify(openings))
        return true;
    qCritical() << "Firewall Error: the table read back is not the one written";
    return false;
}

bool FirewallBlock::verify(const QList<BlockOpening> &openings)
{
    QByteArray listing;
    QString error;
    if (!m_run(QStringLiteral("list table %1\n").arg(tableName()).toLatin1(), &listing, &error))
        return false;
    const QHash<QString, QStringList> expected = chainRules(openings);
    QHash<QString, int> rules;
    QStringList droppingChains;
    // A chain with drop policy whose hook equals its name counts as dropping; each rule object
    // adds one to its chain's count.
    for (const QJsonValue &item : QJsonDocument::fromJson(listing).object().value(QLatin1String("nftables")).toArray()) {
        const QJsonObject object = item.toObject();
        const QJsonObject chain = object.value(QLatin1String("chain")).toObject();
        if (!chain.isEmpty() && chain.value(QLatin1String("policy")).toString() == QLatin1String("drop") &&
            chain.value(QLatin1String("hook")).toString() == chain.value(QLatin1String("name")).toString())
            droppingChains << chain.value(QLatin1String("name")).toString();
        const QJsonObject rule = object.value(QLatin1String("rule")).toObject();
        if (!rule.isEmpty())
            ++rules[rule.value(QLatin1String("chain")).toString()];
    }
    for (const char *chain : kChains) {
        const QString name = QLatin1String(chain);
        if (!droppingChains.contains(name) || rules.value(name) != expected.value(name).size())
            return false;
    }
    // Exactly three dropping chains, and no rules outside the three; "<=" because an empty forward
    // chain has no entry in rules.
    return droppingChains.size() == int(std::size(kChains)) && rules.size() <= int(std::size(kChains));
}

} // namespace netconfig
