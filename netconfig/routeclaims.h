#pragma once

#include "ipprefix.h"

namespace netconfig {

// Which tunnel of this process routes which addresses. The main table is one
// for the whole machine: a tunnel whose routes overlap another's would take
// that one's traffic to its own server (or lose its own to it) while both
// programs show Connected. So no two tunnels' routes may overlap, and a
// tunnel that routes a whole family (redirect-gateway) leaves room for no
// other: OpenVPN 2.6 tells whether a tunnel redirects only once its routes
// are in (at --route-up), too late to keep them from taking another's
// traffic for a moment.
namespace RouteClaims {

// Notes `wanted` as `owner`'s (in place of what it held) and returns true,
// or returns false when another owner holds any address of it or a whole
// family.
bool take(const void *owner, const IpPrefixes &wanted);
void release(const void *owner);

} // namespace RouteClaims

} // namespace netconfig
