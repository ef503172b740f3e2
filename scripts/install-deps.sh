#!/usr/bin/env bash
# Installs the Debian 12 packages the client needs to build, run and be tested.
# Does nothing when they are already there. Needs root (or sudo).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libsoup-3.0-dev glib-networking libsodium-dev libbrotli-dev libzip-dev nlohmann-json3-dev libicu-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus dbus-x11 dunst minisign python3 python3-gi python3-h2 chromium
  imagemagick libx11-dev libxdamage-dev desktop-file-utils xdotool iproute2
  binutils-mingw-w64-x86-64 ca-certificates openssl libfuse3-dev fuse3
)

# Node.js runs the page tests; the machine's own is used when there is one.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
