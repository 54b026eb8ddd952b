#!/usr/bin/env bash
# The layout of the sources and programs, checked from the files themselves:
#  - each top folder includes only itself and the folders below it
#    (platform < common < manager, helper, updater < cli), and nothing
#    outside a ui/ folder includes one (a program's main.cpp and the small
#    windowed helper excepted);
#  - the include graph between folders has no circle;
#  - the self-update programs link no library of the management tool.
#   layout_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
SRC=$1
BUILD=$2
cd "$SRC" || exit 2
fail=0

allowed() {  # allowed FROM_TOP TO_TOP
  case "$1:$2" in
    platform:platform) return 0 ;;
    common:common | common:platform) return 0 ;;
    helper:helper | helper:common | helper:platform) return 0 ;;
    updater:updater | updater:common | updater:platform) return 0 ;;
    manager:manager | manager:common | manager:platform) return 0 ;;
    cli:cli | cli:manager | cli:common | cli:platform) return 0 ;;
  esac
  return 1
}

edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
while IFS= read -r line; do
  file=${line%%:*}
  inc=${line#*\"}
  inc=${inc%%\"*}
  case "$inc" in */*) ;; *) continue ;; esac
  from=$(dirname "$file")
  to=$(dirname "$inc")
  [ -d "$to" ] || continue
  if ! allowed "${from%%/*}" "${to%%/*}"; then
    echo "$file includes $inc: ${from%%/*} may not use ${to%%/*}"
    fail=1
  fi
  case "$file:$from/:$to/" in
    */main.cpp:* | helper/*) ;;
    *:*/ui/:*) ;;
    *:*/ui/) echo "$file includes $inc: code without widgets includes a ui folder"; fail=1 ;;
  esac
  # A program's main.cpp stands above its own folder.
  case "$file" in */main.cpp) from=$file ;; esac
  [ "$from" != "$to" ] && echo "$from $to" >>"$edges"
done < <(grep -rHE '^#include "[^"]+"' --include='*.h' --include='*.cpp' platform common manager helper updater cli)

if ! sort -u "$edges" | tsort >/dev/null 2>"$edges.err"; then
  echo "the folders include each other in a circle:"
  cat "$edges.err"
  fail=1
fi
rm -f "$edges.err"

for program in updater/CMakeFiles/Renewgate.dir helper/CMakeFiles/RenewgateHelper.dir; do
  link="$BUILD/$program/link.txt"
  [ -f "$link" ] || continue
  if grep -qE 'veska_manager|veska_cli' "$link"; then
    echo "$program links a library of the management tool:"
    grep -oE '[^ ]*veska_(manager|cli)[^ ]*' "$link"
    fail=1
  fi
done
[ "$fail" = 0 ] && echo "layout: ok"
exit "$fail"
