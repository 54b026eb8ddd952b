#!/usr/bin/env bash
# Sets up everything and runs the whole test suite:
#   1. installs the Debian packages (scripts/install-deps.sh)
#   2. builds and runs every GoogleTest suite under CTest; as root, runs the
#      suite a second time as an unprivileged user (scripts/ctest-as-user.sh;
#      skipped with VESKA_SKIP_USER=1)
#   3. as root, builds the Debian package from that build, installs it with
#      apt, runs the installed programs and purges it again
#      (tests/package/deb_test.sh; skipped with VESKA_SKIP_DEB=1)
#   4. builds everything again with clang, AddressSanitizer + UBSan and
#      libFuzzer's coverage (in the background, while 2 and 3 run), in one
#      build that serves both of:
#   5. the libFuzzer targets, each run briefly (skipped with VESKA_SKIP_FUZZ=1)
#   6. the whole suite once more under the sanitizers (skipped with
#      VESKA_SKIP_ASAN=1)
# The builds carry no debug information beyond line tables for the
# sanitizers' reports: it is a large share of compile and link time.
# Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh

# Widgets run on Qt's offscreen platform, also while test binaries list their
# tests; the tests labelled x11 start an X server of their own (Xvfb).
export QT_QPA_PLATFORM=offscreen

BUILD=${VESKA_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" >/dev/null
cmake --build "$BUILD"

# The sanitizer build compiles in the background, at a lower priority, while
# the suites below run: they spend much of their time waiting on servers,
# child programs and timers.
ASAN_BUILD=${VESKA_ASAN_BUILD_DIR:-build-asan}
SANITIZER_LOG="$BUILD/sanitizer-build.log"
sanitizer_pid=""
trap '[ -z "$sanitizer_pid" ] || kill -- "-$sanitizer_pid" 2>/dev/null || true' EXIT
if [ "${VESKA_SKIP_FUZZ:-0}" != 1 ] || [ "${VESKA_SKIP_ASAN:-0}" != 1 ]; then
  set -m
  (
    CC=clang CXX=clang++ cmake -S . -B "$ASAN_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
      -DVESKA_SANITIZE=ON -DVESKA_FUZZ=ON -DVESKA_BENCH=OFF -DVESKA_WERROR=OFF >/dev/null
    nice -n 10 cmake --build "$ASAN_BUILD"
  ) >"$SANITIZER_LOG" 2>&1 &
  sanitizer_pid=$!
  set +m
  echo "sanitizer build: started in the background (log: $SANITIZER_LOG)"
fi

(cd "$BUILD" && ctest -j2 --output-on-failure --timeout 300)
if [ "${VESKA_SKIP_USER:-0}" != 1 ]; then
  ./scripts/ctest-as-user.sh "$BUILD" -j2 --output-on-failure --timeout 300
fi

if [ "${VESKA_SKIP_DEB:-0}" != 1 ]; then
  ./tests/package/deb_test.sh "$BUILD"
fi

if [ -n "$sanitizer_pid" ]; then
  if ! wait "$sanitizer_pid"; then
    sanitizer_pid=""
    tail -n 100 "$SANITIZER_LOG"
    echo "the sanitizer build failed (log: $SANITIZER_LOG)" >&2
    exit 1
  fi
  sanitizer_pid=""
  echo "sanitizer build: done"
fi

if [ "${VESKA_SKIP_FUZZ:-0}" != 1 ]; then
  VESKA_FUZZ_BUILD_DIR="$ASAN_BUILD" ./scripts/fuzz.sh smoke
fi

if [ "${VESKA_SKIP_ASAN:-0}" != 1 ]; then
  # Leaks are checked by the fuzzers; here Qt's and fontconfig's process-lifetime
  # allocations would only add noise.
  (cd "$ASAN_BUILD" && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest -j2 --output-on-failure --timeout 600)
fi
