#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing the suite need.
# Idempotent: does nothing when every package is already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git lld python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl libengine-gost-openssl
  libzip-dev libcurl4-openssl-dev libproxy-dev
  libvlc-dev libvlc-bin vlc-plugin-base vlc-plugin-video-output
  libfltk1.3-dev libx11-dev libxft-dev fonts-dejavu-core fonts-liberation2
  nlohmann-json3-dev libsqlite3-dev uuid-dev libsystemd-dev dbus libcap-dev
  libdw-dev libtheora-dev libogg-dev
  xvfb xauth xdotool x11-apps x11-utils imagemagick xdg-utils
  jwm x11-xserver-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
