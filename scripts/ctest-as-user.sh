#!/usr/bin/env bash
# Runs a build's test suite (ctest) once more as an unprivileged user, so that
# tests which only pass as root (writing into root-owned folders, results that
# depend on the uid) fail here and not on a user's machine.
#
#   scripts/ctest-as-user.sh BUILD_DIR [ctest arguments...]
#
# Only as root: elsewhere the suite already runs as a plain user and this
# stage is skipped. The user (VESKA_TEST_USER, default "veskatest", created
# when missing with a uid from the ordinary range) gets a fresh HOME, XDG
# folders and TMPDIR below one private temp folder, removed afterwards, and a
# clean environment. It needs to read the source and build trees (folders on
# the way to them are made traversable when they are not) and to write the
# build's Testing/ folder, where ctest keeps its logs (lent to the user for
# the run and handed back afterwards).
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [ctest arguments...]" >&2
  exit 2
fi
BUILD=$(realpath "$1")
shift
SOURCE=$(realpath "$(dirname "$0")/..")
TEST_USER=${VESKA_TEST_USER:-veskatest}

if [ "$(id -u)" != 0 ]; then
  echo "ctest-as-user: not root, skipped (the suite already ran as user $(id -un))"
  exit 0
fi

if ! id -u "$TEST_USER" >/dev/null 2>&1; then
  useradd --no-create-home --user-group --shell /usr/sbin/nologin --comment "VESKA test runs" "$TEST_USER"
fi
TEST_UID=$(id -u "$TEST_USER")
TEST_GID=$(id -g "$TEST_USER")
if [ "$TEST_UID" = 0 ]; then
  echo "ctest-as-user: $TEST_USER is root" >&2
  exit 2
fi
as_user() { setpriv --reuid="$TEST_UID" --regid="$TEST_GID" --init-groups -- "$@"; }

# Folders on the way to the trees must let the user pass (not list).
for tree in "$SOURCE" "$BUILD"; do
  dir=$(dirname "$tree")
  while :; do
    if ! as_user test -x "$dir"; then
      echo "ctest-as-user: letting others pass through $dir"
      chmod o+x "$dir"
    fi
    [ "$dir" = / ] && break
    dir=$(dirname "$dir")
  done
  # The demo's hermetic root and other build trees are not read by the tests
  # (the demo keeps private files there); links are read through their targets.
  unreadable=$(as_user find "$tree" \( -path "$SOURCE/demo-root" -o -path "$SOURCE/.git" -o -path "$SOURCE/build*" \
                 ! -path "$BUILD" ! -path "$BUILD/*" \) -prune -o \
               ! -type l \( -type d ! -executable -o ! -readable \) -print -quit 2>&1 || true)
  if [ -n "$unreadable" ]; then
    echo "ctest-as-user: $TEST_USER cannot read $tree ($unreadable); check the umask of the checkout and build" >&2
    exit 1
  fi
done

WORK=$(mktemp -d /tmp/veska-user-tests-XXXXXX)
TESTING="$BUILD/Testing"
mkdir -p "$TESTING"
TESTING_OWNER=$(stat -c %u:%g "$TESTING")
cleanup() {
  chown -R "$TESTING_OWNER" "$TESTING"
  rm -rf "$WORK"
}
trap cleanup EXIT
chown -R "$TEST_UID:$TEST_GID" "$TESTING"
for d in home tmp config cache data state runtime screenshots; do mkdir -p "$WORK/$d"; done
chown -R "$TEST_UID:$TEST_GID" "$WORK"
chmod 0700 "$WORK" "$WORK/runtime"

cd "$BUILD"
echo "ctest-as-user: running the suite as $TEST_USER (uid $TEST_UID)"
as_user env -i \
  PATH="$PATH" LANG=C.UTF-8 \
  HOME="$WORK/home" TMPDIR="$WORK/tmp" \
  XDG_CONFIG_HOME="$WORK/config" XDG_CACHE_HOME="$WORK/cache" XDG_DATA_HOME="$WORK/data" \
  XDG_STATE_HOME="$WORK/state" XDG_RUNTIME_DIR="$WORK/runtime" \
  VESKA_SCREENSHOT_DIR="$WORK/screenshots" QT_QPA_PLATFORM=offscreen \
  ctest "$@"
