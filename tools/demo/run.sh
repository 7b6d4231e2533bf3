#!/usr/bin/env bash
# Runs Quorlin or OndrelLayer in the network lab: the program on the client
# side of a home link, a real OpenVPN server, two resolvers, the address echo
# and the demo service on the internet side, all inside private network, PID
# and mount namespaces: the machine's own network, routes and DNS are never
# touched (the lab's /etc/resolv.conf is a scratch file mounted over it in
# here only).
#
#   sudo tools/demo/run.sh [--installed] [--as USER] quorlin|ondrellayer
#
# --installed runs the installed programs (/usr/bin or /usr/local/bin)
# and the installed tunnel service instead of the build's, the service as its
# systemd unit starts it (`--group netdev`); only the demo service (the lab)
# comes from the build.
#
# Needs root for the namespaces and for the tunnel service, which runs as root
# and starts OpenVPN for the program. The program itself runs as USER (--as),
# else as the user who called sudo, else as a throw-away uid (setpriv; no user
# or group is added to the machine). With the build's service, membership of
# a group of the demo's own is given to the program for the demo only; with
# --installed the program has the user's own groups, so only a member of
# netdev connects.
# One run at a time (a lock in the build folder): a second run is refused.
# Every run starts with fresh settings (the lab's VPN server gets a new
# certificate authority each time, so nothing of an earlier run is kept).
# Environment: BUILD_DIR (default <repo>/build), DEMO_SKIP_SETUP=1 to skip the
# package check and the build.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build}"
STATE="$BUILD/demo"

usage() {
  echo "usage: $0 [--installed] [--as USER] quorlin|ondrellayer" >&2
  exit 2
}

# --- inside the namespace -------------------------------------------------
if [ "${1:-}" = "--inside" ]; then
  PROGRAM="$2"
  XDISPLAY="$3"
  PIDS=()
  cleanup() {
    trap - EXIT INT TERM
    # Service first: it stops its OpenVPN server; the namespace takes the rest.
    for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do
      kill "${PIDS[$i]}" 2>/dev/null || true
    done
    wait 2>/dev/null || true
  }
  trap cleanup EXIT
  trap 'exit 130' INT TERM

  ip link set lo up

  rm -f "$STATE/env"
  "$BUILD/bin/demo_service" --env-file "$STATE/env" >"$STATE/service.log" 2>&1 &
  PIDS+=($!)
  # What the lab sees: tunnels, where address lookups came from, which resolver answers.
  tail -n +1 -f "$STATE/service.log" | sed -u 's/^/  lab | /' &
  PIDS+=($!)
  for _ in $(seq 1 300); do
    [ -s "$STATE/env" ] && break
    kill -0 "${PIDS[0]}" 2>/dev/null || { cat "$STATE/service.log" >&2; echo "demo service failed to start" >&2; exit 1; }
    sleep 0.1
  done
  [ -s "$STATE/env" ] || { echo "demo service did not come up (see $STATE/service.log)" >&2; exit 1; }
  set -a
  # shellcheck disable=SC1091
  . "$STATE/env"
  set +a

  # The tunnel service, as installed systems run it (there socket-activated
  # by systemd), on a socket of the demo's own.
  export MARVESSA_TUNNEL_SOCKET="$STATE/tunnel-service.socket"
  # The journal of what tunnels change: the demo's own, not the machine's.
  mkdir -p "$STATE/journal" && chmod 700 "$STATE/journal"
  export MARVESSA_STATE_DIR="$STATE/journal"
  # SERVICE_ARGS: the group (the demo's, or what the installed unit names).
  # In a session of its own: Ctrl+C must not reach it beside the stop below,
  # since a second signal makes it quit before its tunnels are undone.
  # shellcheck disable=SC2086
  setsid "$SERVICE_BIN" $SERVICE_ARGS --socket "$MARVESSA_TUNNEL_SOCKET" \
    --runtime-dir "$STATE/tunnel-service" >"$STATE/tunnel-service.log" 2>&1 &
  PIDS+=($!)
  for _ in $(seq 1 100); do [ -S "$MARVESSA_TUNNEL_SOCKET" ] && break; sleep 0.1; done
  [ -S "$MARVESSA_TUNNEL_SOCKET" ] || { cat "$STATE/tunnel-service.log" >&2; echo "tunnel service did not come up" >&2; exit 1; }

  # The demo keeps its own settings, apart from the user's, in folders of the
  # user the program runs as.
  export XDG_CONFIG_HOME="$STATE/config"
  export XDG_DATA_HOME="$STATE/data"
  export XDG_CACHE_HOME="$STATE/cache"
  export XDG_RUNTIME_DIR="$STATE/runtime"
  export HOME="$STATE/home"
  # Fresh settings every run: the lab's certificate authority is new each
  # time, so profiles cached by an earlier run would never connect.
  rm -rf "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
  # Temporary files (OpenVPN's configuration) apart from the machine's /tmp too.
  export TMPDIR="$STATE/tmp"
  for folder in "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$HOME" "$TMPDIR"; do
    mkdir -p "$folder"
    chown -R "$RUN_UID:$RUN_GID" "$folder"
  done
  chmod 700 "$XDG_RUNTIME_DIR"
  RUN_AS=(setpriv --reuid "$RUN_UID" --regid "$RUN_GID" --groups "$RUN_GROUPS" --)
  if ! "${RUN_AS[@]}" test -x "$PROGRAM_BIN"; then
    echo "uid $RUN_UID cannot reach $PROGRAM_BIN: build in a folder others may enter (BUILD_DIR)," >&2
    echo "or run the demo with sudo from an account that can." >&2
    exit 1
  fi

  # Under sudo the user's X cookie is not in root's environment: look for it.
  if [ -n "${DISPLAY:-}" ] && [ -z "${XAUTHORITY:-}" ] && [ -n "${SUDO_UID:-}" ]; then
    home="$(getent passwd "$SUDO_UID" | cut -d: -f6)"
    for cookie in "$home/.Xauthority" /run/user/"$SUDO_UID"/gdm/Xauthority; do
      [ -f "$cookie" ] && export XAUTHORITY="$cookie" && break
    done
  fi
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    echo "Starting $PROGRAM on display $DISPLAY (quit it from its tray icon)."
  else
    [ -n "${DISPLAY:-}" ] && echo "Display $DISPLAY cannot be reached from here; using a virtual one."
    export DISPLAY=":$XDISPLAY"
    Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp >"$STATE/xvfb.log" 2>&1 &
    PIDS+=($!)
    for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    trayer --edge top --align right --widthtype request --height 24 \
      --SetDockType true --transparent false >/dev/null 2>&1 &
    PIDS+=($!)
    SHOTS="$STATE/screenshots"
    rm -rf "$SHOTS" && mkdir -p "$SHOTS"
    (
      n=0
      while sleep 5; do
        n=$((n + 1))
        import -window root "$SHOTS/shot-$(printf %04d $n).png" 2>/dev/null || continue
        cp -f "$SHOTS/shot-$(printf %04d $n).png" "$SHOTS/latest.png"
        ls "$SHOTS"/shot-*.png | head -n -100 | xargs -r rm -f
      done
    ) &
    PIDS+=($!)
    echo "No display: $PROGRAM runs on the virtual display $DISPLAY."
    echo "Screenshots every 5 s in $SHOTS (latest.png is the newest)."
    echo "Drive it from another terminal with DISPLAY=$DISPLAY (for example xdotool); Ctrl+C stops everything."
  fi

  echo "Demo service: $MARVESSA_FIRESTORE_URL, address echo: $MARVESSA_PUBLIC_IP_URL (log: $STATE/service.log)"
  echo "Program log: $STATE/$PROGRAM.log; tunnel service log: $STATE/tunnel-service.log"
  echo "$PROGRAM_BIN runs as uid $RUN_UID (groups $RUN_GROUPS), the tunnel service $SERVICE_BIN as root."
  set +e
  "${RUN_AS[@]}" "$PROGRAM_BIN" >"$STATE/$PROGRAM.log" 2>&1 9<&-
  status=$?
  set -e
  echo "$PROGRAM ended with status $status; stopping the demo service and OpenVPN."
  exit "$status"
fi

# --- outside: set up, build, enter the namespace ----------------------------
INSTALLED=0
AS_USER=""
while [ $# -gt 0 ]; do
  case "$1" in
    --installed) INSTALLED=1 ;;
    --as) [ $# -ge 2 ] || usage; AS_USER="$2"; shift ;;
    *) break ;;
  esac
  shift
done
case "${1:-}" in
  quorlin | ondrellayer) PROGRAM="$1" ;;
  *) usage ;;
esac
if [ "$INSTALLED" = 1 ]; then
  # The package installs under /usr, `cmake --install` under /usr/local by default.
  PROGRAM_BIN="/usr/bin/$PROGRAM"
  [ -x "$PROGRAM_BIN" ] || PROGRAM_BIN="/usr/local/bin/$PROGRAM"
  SERVICE_BIN="$(dirname "$(readlink -f "$PROGRAM_BIN")")/marvessa-vpn-service"
  if [ ! -x "$PROGRAM_BIN" ] || [ ! -x "$SERVICE_BIN" ]; then
    echo "$PROGRAM is not installed (see README: Install)." >&2
    exit 1
  fi
  TARGETS=(demo_service)
  # The service's arguments as its unit gives them (ExecStart); socket and
  # runtime folder, which systemd would provide, are the demo's.
  UNIT=""
  for folder in /etc/systemd/system /usr/local/lib/systemd/system /usr/lib/systemd/system /lib/systemd/system; do
    [ -f "$folder/marvessa-vpn-service.service" ] && UNIT="$folder/marvessa-vpn-service.service" && break
  done
  if [ -z "$UNIT" ]; then
    echo "The tunnel service's unit marvessa-vpn-service.service is not installed (see README: Install)." >&2
    exit 1
  fi
  SERVICE_ARGS="$(sed -n 's/^ExecStart=[^ ]*[ ]*//p' "$UNIT" | head -n 1)"
else
  PROGRAM_BIN="$BUILD/bin/$PROGRAM"
  SERVICE_BIN="$BUILD/bin/marvessa-vpn-service"
  TARGETS=(quorlin ondrellayer demo_service marvessa-vpn-service)
fi
export PROGRAM_BIN SERVICE_BIN
if [ "$(id -u)" -ne 0 ]; then
  echo "The demo needs root (a private network namespace and a tunnel device): sudo $0 $*" >&2
  exit 1
fi
if [ -n "$AS_USER" ] && ! id -u "$AS_USER" >/dev/null 2>&1; then
  echo "No user $AS_USER on this machine (--as)." >&2
  exit 1
fi

# One run at a time: a second one would delete the first one's settings and
# runtime folders and cut its logs short. The lock is held for as long as the
# run lives (the namespace's processes keep the descriptor).
mkdir -p "$BUILD"
LOCK="$BUILD/demo.lock"
exec 9<>"$LOCK"
if ! flock -n 9; then
  holder="$(head -c 16 "$LOCK" | tr -cd 0-9)"
  echo "Another demo run is alive${holder:+ (pid $holder)}: it uses $STATE." >&2
  echo "Quit it first (from its tray icon, or Ctrl+C in its terminal), or give this run a build folder" >&2
  echo "of its own (BUILD_DIR)." >&2
  exit 1
fi
echo "$$" >"$LOCK"

if [ "${DEMO_SKIP_SETUP:-0}" != 1 ]; then
  bash "$ROOT/scripts/setup.sh"
  LAUNCHER=()
  if command -v ccache >/dev/null; then
    LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"
  fi
  [ -f "$BUILD/CMakeCache.txt" ] || cmake -S "$ROOT" -B "$BUILD" -G Ninja "${LAUNCHER[@]}"
  cmake --build "$BUILD" -j"$(nproc)" --target "${TARGETS[@]}"
fi
mkdir -p "$STATE"

# A display number free on this machine: the virtual display's socket lives in
# the shared /tmp, and inside the namespace other servers' locks look stale.
XDISPLAY=90
while [ -e "/tmp/.X$XDISPLAY-lock" ] || [ -e "/tmp/.X11-unix/X$XDISPLAY" ]; do
  XDISPLAY=$((XDISPLAY + 1))
done

# Who the program runs as: the user who called sudo, else a throw-away uid
# that no account on this machine has. The tunnel service's group for the
# demo is likewise a gid that no group has; only the program gets it.
free_id() {
  local id=$1 database=$2
  while getent "$database" "$id" >/dev/null; do id=$((id + 1)); done
  echo "$id"
}
if [ -n "$AS_USER" ]; then
  RUN_UID="$(id -u "$AS_USER")"
  RUN_GID="$(id -g "$AS_USER")"
  RUN_GROUPS="$(id -G "$AS_USER" | tr ' ' ',')"
elif [ -n "${SUDO_UID:-}" ] && [ "$SUDO_UID" != 0 ]; then
  RUN_UID="$SUDO_UID"
  RUN_GID="${SUDO_GID:-$SUDO_UID}"
  RUN_GROUPS="$(id -G "$SUDO_UID" 2>/dev/null | tr ' ' ',')"
else
  RUN_UID="$(free_id 64910 passwd)"
  RUN_GID="$RUN_UID"
  RUN_GROUPS="$RUN_GID"
fi
if [ "$INSTALLED" = 0 ]; then
  DEMO_GID="$(free_id 64900 group)"
  SERVICE_ARGS="--group $DEMO_GID"
  RUN_GROUPS="${RUN_GROUPS:+$RUN_GROUPS,}$DEMO_GID"
fi
export SERVICE_ARGS RUN_UID RUN_GID RUN_GROUPS

exec unshare --net --pid --fork --kill-child --mount-proc --propagation private -- \
  bash "$0" --inside "$PROGRAM" "$XDISPLAY"
