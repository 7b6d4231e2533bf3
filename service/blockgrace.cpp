/*
 * Holds a firewall block per user for a grace period. keep takes the block on a user's first call,
 * keyed by the map element's address, and arms a single-shot timer whose timeout calls release.
 * release gives the block back, schedules the timer's deletion and erases the entry, so a later
 * keep starts afresh.
 */
#include "blockgrace.h"

#include "firewallblock.h"

#include <QDeadlineTimer>
#include <QTimer>

#include <map>

namespace BlockGrace {

namespace {

struct Kept
{
    QDeadlineTimer until;
    QTimer *timer = nullptr;
};

// Never destroyed; an element's address is the block's holder key.
std::map<uid_t, Kept> &kept()
{
    // Heap-allocated and never freed, so it outlives every timer; std::map keeps element addresses
    // stable across other inserts and erasures, which the holder key needs.
    static auto *users = new std::map<uid_t, Kept>;
    return *users;
}

} // namespace

void keep(uid_t uid, int ms)
{
    Kept &user = kept()[uid];
    const QDeadlineTimer until(ms);
    // A deadline no later than the pending one is ignored; e.g. a kSwitchMs keep with 9 s left,
    // then kEndMs, leaves 9 s.
    if (user.timer && user.until.deadline() >= until.deadline())
        return;
    user.until = until;
    if (!user.timer) {
        user.timer = new QTimer;
        user.timer->setSingleShot(true);
        QObject::connect(user.timer, &QTimer::timeout, [uid] { release(uid); });
        netconfig::FirewallBlock::instance().hold(&user, {});
    }
    user.timer->start(ms);
}

void release(uid_t uid)
{
    const auto user = kept().find(uid);
    if (user == kept().end())
        return;
    netconfig::FirewallBlock::instance().release(&user->second);
    // deleteLater, because release may run inside this timer's own timeout.
    user->second.timer->deleteLater();
    kept().erase(user);
}

} // namespace BlockGrace
