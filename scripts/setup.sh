#!/usr/bin/env bash
# Installs every Debian package the project needs. Safe to run again.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ninja-build git
  qtbase5-dev qtbase5-dev-tools libqt5svg5-dev
  libsodium-dev libcpp-httplib-dev libssl-dev zlib1g-dev libbenchmark-dev
  openvpn openssl iproute2 nftables libnftables-dev dnsmasq-base util-linux procps psmisc dbus-daemon
  xvfb xauth x11-utils xdotool trayer imagemagick tesseract-ocr tesseract-ocr-eng libxcb1-dev
  fonts-inter fonts-crosextra-carlito iso-flags-png-320x240 librsvg2-bin
  desktop-file-utils ccache g++-mingw-w64-x86-64-posix
  lintian systemd
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
