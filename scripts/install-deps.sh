#!/bin/sh
# Installs the Debian packages Tolvex needs to build, test and run.
# Runs as root, or through sudo when available. Safe to run again.
set -e
PKGS="build-essential cmake ninja-build pkg-config git \
  qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins libqt6opengl6-dev \
  libqt6svg6 breeze-icon-theme \
  libgl-dev libxkbcommon-dev \
  libssl-dev openssl \
  libgtest-dev libgmock-dev libbenchmark-dev \
  clang libclang-rt-dev clang-format \
  xvfb xauth \
  dpkg-dev file desktop-file-utils"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ]; then SUDO=""; else SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends $missing
