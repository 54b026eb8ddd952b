#!/usr/bin/env bash
# Installs every Debian package that building, running and testing VESKA needs.
# Idempotent and non-interactive; safe to run on every build.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  clang libclang-rt-14-dev llvm lld
  qt6-base-dev qt6-base-dev-tools libqt6dbus6 libqt6svg6 qt6-qpa-plugins
  libgl-dev libxkbcommon-dev libxcb1-dev libxcb-xfixes0-dev
  libcurl4-openssl-dev libssl-dev openssl libmspack-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev libpugixml-dev
  libcpp-httplib-dev
  tinyproxy osslsigncode cabextract gcab msitools
  pkexec polkitd
  samba smbclient smbnetfs bindfs fuse3 iproute2 rsync stress-ng hyperfine
  curl ca-certificates python3 dbus
  libproxy1v5 libproxy1-plugin-gsettings libproxy1-plugin-webkit libpacparser1
  squid krb5-kdc krb5-admin-server krb5-user dconf-service dconf-cli libglib2.0-bin
  fonts-noto-cjk
  xvfb openbox trayer xdotool x11-utils imagemagick
  dpkg-dev lintian help2man man-db desktop-file-utils libxml2-utils systemd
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
