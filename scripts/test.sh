#!/usr/bin/env bash
# Sets up everything and runs the whole test suite:
#   1. installs the Debian packages (scripts/install-deps.sh)
#   2. builds and runs every GoogleTest suite under CTest
#   3. builds the libFuzzer targets with clang and runs each briefly
# Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

BUILD=${VESKA_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD"
(cd "$BUILD" && QT_QPA_PLATFORM=offscreen ctest -j2 --output-on-failure --timeout 300)

if [ "${VESKA_SKIP_FUZZ:-0}" != 1 ]; then
  ./scripts/fuzz.sh smoke
fi
