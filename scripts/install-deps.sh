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
  libcpp-httplib-dev prometheus-cpp-dev
  tinyproxy osslsigncode cabextract gcab msitools
  pkexec polkitd
  samba smbclient smbnetfs bindfs fuse3 iproute2 rsync stress-ng hyperfine
  curl ca-certificates python3 dbus
  libproxy1v5 libproxy1-plugin-gsettings libproxy1-plugin-webkit libpacparser1
  squid krb5-kdc krb5-admin-server krb5-user dconf-service dconf-cli libglib2.0-bin
  fonts-noto-cjk
  xvfb openbox trayer xdotool x11-utils imagemagick
  dpkg-dev lintian help2man man-db desktop-file-utils libxml2-utils systemd
  prometheus prometheus-node-exporter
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

# Real single-signed PE files for the signature tests: Debian's signed boot
# files, taken out of their packages (downloaded, never installed: they would
# touch the boot loader). The tests skip them when the folder is missing.
SIGNED_SAMPLES=/usr/local/share/veska/signed-samples
if [ ! -d "$SIGNED_SAMPLES" ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  work=$(mktemp -d)
  chmod 755 "$work"
  if (cd "$work" && apt-get download -qq shim-signed grub-efi-amd64-signed >/dev/null 2>&1); then
    for deb in "$work"/*.deb; do dpkg-deb -x "$deb" "$work/x"; done
    $SUDO mkdir -p "$SIGNED_SAMPLES"
    find "$work/x" -name '*.efi.signed' -exec $SUDO cp {} "$SIGNED_SAMPLES/" \;
    $SUDO chmod -R a+rX "$SIGNED_SAMPLES"
  else
    echo "install-deps: the signed boot files could not be downloaded; their tests will skip" >&2
  fi
  rm -rf "$work"
fi
