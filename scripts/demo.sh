#!/usr/bin/env bash
# Sets up, builds and starts VESKAManager in a hermetic data root (./demo-root).
# Without a display it runs on Qt's offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
BUILD=${VESKA_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target VESKAManager
export VESKA_ROOT="$PWD/demo-root"
mkdir -p "$VESKA_ROOT"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running on Qt's offscreen platform."
  export QT_QPA_PLATFORM=offscreen
fi
exec "$BUILD/manager/VESKAManager" "$@"
