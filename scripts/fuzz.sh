#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs them. Warnings
# are enforced by the main (gcc) build, not by this one.
#   scripts/fuzz.sh smoke        each target for ${FUZZ_SECONDS:-20} s on a copy of its corpus,
#                                ${FUZZ_JOBS:-2} targets at a time
#   scripts/fuzz.sh run NAME     one target until stopped, growing its corpus
# VESKA_FUZZ_BUILD_DIR names the build (default build-fuzz, configured here
# without the GUI); a build already configured with VESKA_FUZZ=ON is used as
# it is (CI's sanitizer build has the fuzzers too).
# A crash, leak or sanitizer report fails the script and keeps the input
# under $BUILD/fuzz-crashes/NAME/.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-smoke}
BUILD=${VESKA_FUZZ_BUILD_DIR:-build-fuzz}
if ! grep -qs '^VESKA_FUZZ:BOOL=ON$' "$BUILD/CMakeCache.txt"; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVESKA_FUZZ=ON -DVESKA_GUI=OFF -DVESKA_BENCH=OFF -DVESKA_WERROR=OFF >/dev/null
fi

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
    # One target per job; the jobs write their own logs, which are printed
    # in target order once all have ended.
    smoke_one() {
      local t=$1 corpus crashes log
      corpus=$(mktemp -d)
      crashes="$BUILD/fuzz-crashes/$t"
      log="$BUILD/fuzz-$t.log"
      mkdir -p "$crashes"
      [ -d "fuzz/$t/corpus" ] && cp -r "fuzz/$t/corpus/." "$corpus/"
      if "$BUILD/fuzz/$t/fuzz_$t" -max_total_time="${FUZZ_SECONDS:-20}" -rss_limit_mb=2048 -timeout=25 \
           -print_final_stats=1 -artifact_prefix="$crashes/" "$corpus" >"$log" 2>&1; then
        echo ok >"$log.status"
      else
        echo failed >"$log.status"
      fi
      rm -rf "$corpus"
    }
    running=0
    for t in $targets; do
      if ((running >= ${FUZZ_JOBS:-2})); then
        wait -n || true
        running=$((running - 1))
      fi
      smoke_one "$t" &
      running=$((running + 1))
    done
    wait
    failed=()
    for t in $targets; do
      log="$BUILD/fuzz-$t.log"
      echo "== fuzz_$t (${FUZZ_SECONDS:-20}s)"
      if [ "$(cat "$log.status" 2>/dev/null)" = ok ]; then
        grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$log" || tail -n 3 "$log"
      else
        tail -n 60 "$log"
        echo "!! fuzz_$t failed (inputs in $BUILD/fuzz-crashes/$t)"
        failed+=("$t")
      fi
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
