#!/bin/sh
# Runs a command inside fresh network, PID and mount namespaces with only the
# loopback interface up. Everything it starts dies with it.
# Exits 77 (skipped) when a tool or root rights are missing, or 1 with CI=true.
missing=""
for tool in unshare nsenter ip nft dnsmasq sysctl openvpn openssl; do
  PATH="$PATH:/usr/sbin:/sbin" command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
[ "$(id -u)" = 0 ] || missing="$missing root"
if [ -z "$missing" ] && ! unshare --net --pid --fork --mount-proc true 2>/dev/null; then
  missing="$missing namespace-rights"
fi
if [ -n "$missing" ]; then
  echo "private namespace needs:$missing"
  [ "$CI" = true ] && exit 1
  exit 77
fi
PATH="$PATH:/usr/sbin:/sbin"
export PATH
# Tunnels journal what they change; each test keeps its own journal, never
# the machine's (another test's tunnel would look like a crashed one).
if [ -z "$MARVESSA_STATE_DIR" ]; then
  MARVESSA_STATE_DIR="$(mktemp -d)"
  export MARVESSA_STATE_DIR
  trap 'rm -rf "$MARVESSA_STATE_DIR"' EXIT
  unshare --net --pid --fork --kill-child --mount-proc -- sh -c 'ip link set lo up && exec "$@"' x "$@"
  exit $?
fi
exec unshare --net --pid --fork --kill-child --mount-proc -- sh -c 'ip link set lo up && exec "$@"' x "$@"
