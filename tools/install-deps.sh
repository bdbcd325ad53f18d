#!/usr/bin/env bash
# Installs every Debian 12 package that building, running, testing and benchmarking need.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config clang-format
  qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev
  qt6-charts-dev libqt6opengl6-dev
  libcurl4-openssl-dev libzip-dev zlib1g-dev libxlsxwriter-dev libsodium-dev libxxhash-dev
  fonts-dejavu-core fonts-liberation2
  python3 python3-pyftpdlib python3-openpyxl python3-openssl openssl microsocks
  dbus-daemon python3-dbus python3-gi
  libbenchmark-dev hyperfine zip unzip curl desktop-file-utils xdg-utils
  locales
  xvfb openbox x11-utils xauth xdotool
  appstream lintian librsvg2-bin
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
# The users' locale: the suite runs under it, so that nothing written depends on the C locale.
if ! locale -a 2>/dev/null | grep -qix 'bg_BG\.utf-\?8'; then
  sed -i 's/^# *\(bg_BG\.UTF-8 UTF-8\)$/\1/' /etc/locale.gen
  grep -qx 'bg_BG.UTF-8 UTF-8' /etc/locale.gen || echo 'bg_BG.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen
fi
