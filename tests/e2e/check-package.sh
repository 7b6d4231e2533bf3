#!/usr/bin/env bash
# Builds the Debian package with CPack and checks what it puts on a machine:
# the programs, the service with the openvpn link beside it, its systemd
# units, desktop entries, dependencies, maintainer scripts, and lintian.
# Exits 77 (skipped) when a tool is missing, or 1 with CI=true.
set -euo pipefail
BUILD="$1"

missing=""
for tool in cpack dpkg-deb dpkg-shlibdeps lintian systemd-analyze; do
  command -v "$tool" >/dev/null || missing="$missing $tool"
done
if [ -n "$missing" ]; then
  echo "the package check needs:$missing (scripts/setup.sh installs them)"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi

OUT="$(mktemp -d)"
trap 'rm -rf "$OUT"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack -G DEB -B "$OUT" --config "$BUILD/CPackConfig.cmake" >"$OUT/cpack.log" 2>&1 || { cat "$OUT/cpack.log"; fail "cpack -G DEB"; }
deb="$(ls "$OUT"/*.deb)"
echo "built $(basename "$deb")"

contents="$(dpkg-deb --contents "$deb")"
has() { grep -qE "^$1 +$2 .* \./$3( -> (.*))?\$" <<<"$contents" || fail "package lacks $3 ($1 $2)"; }
programs=usr/libexec/marvessa-vpn
for program in quorlin ondrellayer marvessa-vpn-service; do
  has -rwxr-xr-x root/root "$programs/$program"
done
has -rw-r--r-- root/root "$programs/marvessa-tunnel-event.so"
has lrwxrwxrwx root/root "$programs/openvpn"
grep -q "\./$programs/openvpn -> \.\./\.\./sbin/openvpn\$" <<<"$contents" || fail "openvpn link does not point to /usr/sbin/openvpn"
for program in quorlin ondrellayer; do
  has lrwxrwxrwx root/root "usr/bin/$program"
  has -rw-r--r-- root/root "usr/share/applications/$program.desktop"
done
has -rw-r--r-- root/root usr/lib/systemd/system/marvessa-vpn-service.socket
has -rw-r--r-- root/root usr/lib/systemd/system/marvessa-vpn-service.service
! grep -qE '^-[rwx-]*s' <<<"$contents" || fail "no file may be setuid or setgid"
! grep -q '\./usr/bin/openvpn' <<<"$contents" || fail "the package must not shadow the system openvpn"

depends="$(dpkg-deb -f "$deb" Depends)"
grep -qE '(^|, )openvpn(,|$| )' <<<"$depends" || fail "Depends lacks openvpn: $depends"
grep -qE '(^|, )fonts-crosextra-carlito(,|$| )' <<<"$depends" || fail "Depends lacks Quorlin's font: $depends"
grep -q 'libqt5core5a' <<<"$depends" || fail "Depends lacks the Qt libraries: $depends"

# Units as installed: socket activation of the service beside the programs.
root="$OUT/root"
dpkg-deb -x "$deb" "$root"
units="$root/usr/lib/systemd/system"
grep -qx 'ListenStream=/run/marvessa-vpn-service.socket' "$units/marvessa-vpn-service.socket" || fail "socket path"
grep -qx 'WantedBy=sockets.target' "$units/marvessa-vpn-service.socket" || fail "socket not wanted by sockets.target"
grep -qx "ExecStart=/$programs/marvessa-vpn-service --group netdev" "$units/marvessa-vpn-service.service" || fail "ExecStart"
SYSTEMD_LOG_LEVEL=warning systemd-analyze verify \
  "$units/marvessa-vpn-service.socket" "$units/marvessa-vpn-service.service" 2>"$OUT/verify.log" || true
# The service program is in the package, not on this machine.
if grep -v -e "Command /$programs/marvessa-vpn-service is not executable" -e 'with root privileges' "$OUT/verify.log" | grep -q .; then
  cat "$OUT/verify.log"
  fail "systemd-analyze verify"
fi

# The service's sandbox: exposure 4.0 or lower as systemd rates it.
if ! systemd-analyze security --offline=true --no-pager --threshold=40 "$units/marvessa-vpn-service.service" \
  >"$OUT/security.log" 2>&1; then
  tail -n 25 "$OUT/security.log"
  fail "the service unit is rated above 4.0 by systemd-analyze security"
fi

# Maintainer scripts: the group is made when missing, the socket enabled.
dpkg-deb -e "$deb" "$OUT/control"
grep -q 'addgroup --system netdev' "$OUT/control/postinst" || fail "postinst does not create netdev"
grep -q 'deb-systemd-helper enable marvessa-vpn-service.socket' "$OUT/control/postinst" || fail "postinst does not enable the socket"
for script in postinst prerm postrm; do sh -n "$OUT/control/$script" || fail "$script"; done

# Tags we accept, and why:
#  no-manual-page                   the programs are desktop programs started from the menu; they take no options
lintian --fail-on error,warning --suppress-tags no-manual-page \
  "$deb" || fail "lintian"
echo "debian package: ok"
