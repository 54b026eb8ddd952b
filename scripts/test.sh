#!/usr/bin/env bash
# Sets up everything and runs the whole test suite:
#   1. installs the Debian packages (scripts/install-deps.sh)
#   2. builds and runs every GoogleTest suite under CTest
#   3. builds the libFuzzer targets with clang and runs each briefly
#      (skipped with VESKA_SKIP_FUZZ=1)
# Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

# No display is needed anywhere: widgets run on Qt's offscreen platform, also
# while test binaries list their tests.
export QT_QPA_PLATFORM=offscreen

BUILD=${VESKA_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD"
(cd "$BUILD" && ctest -j2 --output-on-failure --timeout 300)

if [ "${VESKA_SKIP_FUZZ:-0}" != 1 ]; then
  ./scripts/fuzz.sh smoke
fi
