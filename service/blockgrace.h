#pragma once

#include <sys/types.h>

// The firewall block of a user whose tunnel has just ended stays a little
// longer: until their program has surely heard of the end (so nothing leaves
// while it still shows a tunnel), or, when the program switches servers,
// until that user's next tunnel is up, at most kSwitchMs. Nothing but
// loopback, OpenVPN's own marked packets, DHCP, neighbour discovery and the
// local links passes meanwhile.
namespace BlockGrace {

constexpr int kEndMs = 500;
constexpr int kSwitchMs = 10000;

// Keeps a block for `uid` for `ms` (the longer of two keeps wins).
void keep(uid_t uid, int ms);
// The user's next tunnel is up (it holds its own block if it wants one).
void release(uid_t uid);

} // namespace BlockGrace
