#!/usr/bin/env bash
# Installs every Debian package the build, the programs and the tests need.
# Skips what is present, so a second run costs a few dpkg queries.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ninja-build
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev
  libxml2-dev libxslt1-dev
  libmodbus-dev mbpoll
  libzip-dev zip unzip
  locales
  xvfb xauth dbus dbus-x11 fonts-dejavu-core
  clang libclang-rt-14-dev
  libgumbo-dev
  qt6-declarative-dev qt6-qmltooling-plugins python3-dev python3-debugpy
  python3-serial socat gdb
  srecord
  xsltproc python3-pymodbus python3-serial-asyncio
  poppler-utils
  qt6-webengine-dev qt6-webchannel-dev
  libglib2.0-bin systemd python3-dbus
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The number-conversion tests run once under a comma-decimal locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  echo "install-deps: generating de_DE.UTF-8"
  $SUDO sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi
