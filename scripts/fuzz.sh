#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs them. Warnings
# are enforced by the main (gcc) build, not by this one.
#   scripts/fuzz.sh smoke        each target for ${FUZZ_SECONDS:-20} s on a copy of its corpus
#   scripts/fuzz.sh run NAME     one target until stopped, growing its corpus
# A crash, leak or sanitizer report fails the script and keeps the input
# under $BUILD/fuzz-crashes/NAME/.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-smoke}
BUILD=${VESKA_FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVESKA_FUZZ=ON -DVESKA_GUI=OFF -DVESKA_BENCH=OFF -DVESKA_WERROR=OFF >/dev/null

# Every fuzz/<name>/ with a CMakeLists.txt defines fuzz_<name>.
targets=$(find fuzz -mindepth 2 -maxdepth 2 -name CMakeLists.txt -printf '%h\n' | xargs -r -n1 basename | sort)
[ -n "$targets" ] || { echo "no fuzz targets"; exit 0; }
build_targets=()
for t in $targets; do build_targets+=("fuzz_$t"); done
cmake --build "$BUILD" --target "${build_targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
case "$mode" in
  smoke)
    failed=()
    for t in $targets; do
      corpus=$(mktemp -d)
      crashes="$BUILD/fuzz-crashes/$t"
      mkdir -p "$crashes"
      [ -d "fuzz/$t/corpus" ] && cp -r "fuzz/$t/corpus/." "$corpus/"
      log="$BUILD/fuzz-$t.log"
      echo "== fuzz_$t (${FUZZ_SECONDS:-20}s)"
      if "$BUILD/fuzz/$t/fuzz_$t" -max_total_time="${FUZZ_SECONDS:-20}" -rss_limit_mb=2048 -timeout=25 \
           -print_final_stats=1 -artifact_prefix="$crashes/" "$corpus" >"$log" 2>&1; then
        grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$log" || tail -n 3 "$log"
      else
        tail -n 60 "$log"
        echo "!! fuzz_$t failed (inputs in $crashes)"
        failed+=("$t")
      fi
      rm -rf "$corpus"
    done
    if ((${#failed[@]})); then
      echo "fuzz targets failed: ${failed[*]}"
      exit 1
    fi ;;
  run)
    t=${2:?name}
    "$BUILD/fuzz/$t/fuzz_$t" -rss_limit_mb=2048 -artifact_prefix="$BUILD/" "fuzz/$t/corpus" ;;
  *)
    echo "usage: $0 smoke | run NAME" >&2
    exit 2 ;;
esac
