#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing the suite need,
# and the ru_RU.UTF-8 locale the tests switch to (a decimal comma).
# Idempotent: does nothing when every package and the locale are already there.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config git lld python3
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl libengine-gost-openssl
  libzip-dev libcurl4-openssl-dev libevent-dev libproxy-dev
  libvlc-dev libvlc-bin vlc-plugin-base vlc-plugin-video-output
  libfltk1.3-dev libx11-dev libxft-dev fonts-dejavu-core fonts-liberation2
  nlohmann-json3-dev libsqlite3-dev uuid-dev libsystemd-dev dbus libcap-dev
  libdw-dev libtheora-dev libogg-dev
  xvfb xauth xdotool x11-apps x11-utils imagemagick xdg-utils
  jwm x11-xserver-utils locales
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The locale, compiled into the system's locale archive once.
if ! locale -a 2>/dev/null | grep -qix 'ru_RU\.utf-\?8'; then
  echo "Generating the ru_RU.UTF-8 locale"
  $SUDO localedef -i ru_RU -c -f UTF-8 -A /usr/share/locale/locale.alias ru_RU.UTF-8
fi
