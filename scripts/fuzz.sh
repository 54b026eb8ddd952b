#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs them.
#   scripts/fuzz.sh smoke        each target for ${FUZZ_SECONDS:-20} s on its corpus
#   scripts/fuzz.sh run NAME     one target until stopped, growing its corpus
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-smoke}
BUILD=${VESKA_FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVESKA_FUZZ=ON -DVESKA_GUI=OFF -DVESKA_BENCH=OFF >/dev/null
targets=$(find fuzz -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort)
[ -n "$targets" ] || { echo "no fuzz targets"; exit 0; }
build_targets=()
for t in $targets; do build_targets+=("fuzz_$t"); done
cmake --build "$BUILD" --target "${build_targets[@]}"
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
case "$mode" in
  smoke)
    for t in $targets; do
      corpus=$(mktemp -d)
      [ -d "fuzz/$t/corpus" ] && cp -r "fuzz/$t/corpus/." "$corpus/"
      echo "== fuzz_$t (${FUZZ_SECONDS:-20}s)"
      "$BUILD/fuzz/$t/fuzz_$t" -max_total_time="${FUZZ_SECONDS:-20}" -rss_limit_mb=2048 \
        -print_final_stats=0 "$corpus" 2>&1 | tail -n 3
      rm -rf "$corpus"
    done ;;
  run)
    t=${2:?name}
    "$BUILD/fuzz/$t/fuzz_$t" -rss_limit_mb=2048 "fuzz/$t/corpus" ;;
esac
