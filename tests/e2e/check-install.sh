#!/usr/bin/env bash
# Installs the build into a scratch folder and checks what a desktop gets:
# both programs and the tunnel service with the openvpn link beside them,
# links in bin/, valid desktop entries whose Exec and Icon resolve, and the
# service's systemd units.
set -euo pipefail
BUILD="$1"
PREFIX=/opt/marvessa-check
STAGE="$(mktemp -d)"
trap 'rm -rf "$STAGE"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$STAGE" cmake --install "$BUILD" --prefix "$PREFIX" >"$STAGE.log" 2>&1 || { cat "$STAGE.log"; fail "cmake --install"; }
rm -f "$STAGE.log"
ROOT="$STAGE$PREFIX"

for program in quorlin ondrellayer; do
  real="$ROOT/libexec/marvessa-vpn/$program"
  [ -x "$real" ] && [ ! -L "$real" ] || fail "$program not installed as a program"
  link="$ROOT/bin/$program"
  [ -L "$link" ] || fail "bin/$program is not a link"
  [ "$(readlink -f "$link")" = "$(readlink -f "$real")" ] || fail "bin/$program points to $(readlink "$link")"

  entry="$ROOT/share/applications/$program.desktop"
  desktop-file-validate "$entry" || fail "$entry is not a valid desktop entry"
  exec_line="$(sed -n 's/^Exec=//p' "$entry")"
  [ "$exec_line" = "$PREFIX/bin/$program" ] || fail "$entry runs '$exec_line'"
  icon="$(sed -n 's/^Icon=//p' "$entry")"
  [ -s "$ROOT/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no icon '$icon' for $entry"
done

openvpn_link="$ROOT/libexec/marvessa-vpn/openvpn"
[ -L "$openvpn_link" ] || fail "no openvpn link beside the programs"
target="$(readlink "$openvpn_link")"
[ "$(basename "$target")" = openvpn ] && [ -x "$target" ] || fail "openvpn link points to '$target'"
version="$("$openvpn_link" --version 2>&1 || true)"
grep -q '^OpenVPN ' <<<"$version" || fail "the openvpn link does not start OpenVPN"
[ ! -e "$ROOT/bin/openvpn" ] || fail "bin/ must not shadow the system openvpn"

service="$ROOT/libexec/marvessa-vpn/marvessa-vpn-service"
[ -x "$service" ] && [ ! -L "$service" ] || fail "the tunnel service is not installed beside the programs"
plugin="$ROOT/libexec/marvessa-vpn/marvessa-tunnel-event.so"
[ -f "$plugin" ] && [ ! -L "$plugin" ] || fail "OpenVPN's event plugin is not installed beside the service"
[ "$(stat -c %a "$plugin")" = 644 ] || fail "OpenVPN's event plugin is not 0644"
nm -D --defined-only "$plugin" | grep -qw openvpn_plugin_open_v3 || fail "the event plugin lacks openvpn_plugin_open_v3"
units="$ROOT/lib/systemd/system"
grep -qx "ExecStart=$PREFIX/libexec/marvessa-vpn/marvessa-vpn-service --group netdev" \
  "$units/marvessa-vpn-service.service" || fail "the service unit does not start the installed service"
grep -qx 'ListenStream=/run/marvessa-vpn-service.socket' "$units/marvessa-vpn-service.socket" \
  || fail "no socket unit for the service"

echo "install layout: ok"
