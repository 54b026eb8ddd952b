#!/usr/bin/env bash
# Builds the Debian package veska-manager_<version>_amd64.deb with CPack from
# the project's install rules, then checks it with lintian.
#   build-deb.sh [BUILD_DIR]
# Without BUILD_DIR: a release build in build-deb with Debian's hardening
# flags (dpkg-buildflags) and without the tests. With BUILD_DIR: packages an
# existing build (CI packages the build its tests ran on).
# The package is written to BUILD_DIR; its path is printed last.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-}
common=(-DCMAKE_INSTALL_PREFIX=/usr -DVESKA_INSTALL_MACHINE_DATA=OFF)
if [ -z "$BUILD" ]; then
  BUILD=build-deb
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESKA_TESTS=OFF "${common[@]}" >/dev/null
else
  cmake -S . -B "$BUILD" "${common[@]}" >/dev/null
fi
cmake --build "$BUILD"
rm -f "$BUILD"/veska-manager_*.deb
(cd "$BUILD" && cpack -G DEB >/dev/null)
deb=$(ls "$BUILD"/veska-manager_*.deb)
if command -v lintian >/dev/null; then
  # Errors fail the build; warnings are printed.
  status=0
  out=$(lintian --fail-on error "$deb" 2>&1) || status=$?
  printf '%s\n' "$out" | grep -v 'root privileges' >&2 || true
  [ "$status" -eq 0 ] || { echo "build-deb: lintian found errors" >&2; exit 1; }
fi
echo "$deb"
