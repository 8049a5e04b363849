#!/usr/bin/env bash
# Installs every Debian package Tavimo needs to build, run and test. This is
# the only list of packages; the README and CI both call it. Safe to re-run.
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build g++ pkg-config
  # libraries
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools gstreamer1.0-plugins-base-apps
  libcurl4-openssl-dev libpugixml-dev libsqlitecpp-dev libsqlite3-dev
  libsimpleini-dev libicu-dev libcpp-httplib-dev uuid-dev libssl-dev zlib1g-dev
  # tests and demo
  libgtest-dev python3-pyftpdlib openssl curl dbus xvfb xauth playerctl
  lame sox imagemagick
  # checks of the desktop entry and metainfo
  desktop-file-utils appstream
  # fonts for the Chinese texts
  fonts-wqy-microhei
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=900 update
$SUDO apt-get -o DPkg::Lock::Timeout=900 install -y --no-install-recommends "${missing[@]}"
