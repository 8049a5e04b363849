#!/usr/bin/env bash
# Installs every Debian package Tavimo needs to build, run and test. This is
# the only list of packages; the README and CI both call it. Safe to re-run.
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build g++ pkg-config
  # libraries
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 qt6-translations-l10n
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-tools gstreamer1.0-plugins-base-apps
  # sound through ALSA where no sound server runs
  gstreamer1.0-alsa
  libcurl4-openssl-dev libboost-dev libpugixml-dev libsqlitecpp-dev libsqlite3-dev
  libsimpleini-dev libicu-dev libcpp-httplib-dev uuid-dev libssl-dev zlib1g-dev
  libstrophe-dev libsecret-1-dev
  # tests and demo
  libgtest-dev python3-pyftpdlib openssl curl dbus xvfb xauth playerctl xdotool
  lame sox imagemagick
  # XMPP tests and demo: a local server, a friend client, a keyring
  prosody python3-slixmpp gnome-keyring
  # checks of the desktop entry and metainfo
  desktop-file-utils appstream
  # fonts for the Chinese texts
  fonts-wqy-microhei
)

source "$(dirname "$0")/apt-install.sh"
apt_install install-deps "${PACKAGES[@]}"
