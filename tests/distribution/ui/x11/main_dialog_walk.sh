#!/usr/bin/env bash
# The administrator's path on a real X server (Xvfb, openbox, trayer), with
# the real VESKAManager against the loopback gateway that the caller runs:
#   1. the tool starts resident; a left click on its tray icon runs the
#      search dialog and then opens the main dialog (found by its caption);
#   2. the first module of the module list is added to the targets with the
#      keyboard (Alt+L, Space, Alt+A), as a person would;
#   3. "ダウンロードして配信(&D)..." (Alt+D) runs the distribution; the
#      progress dialog stays open until every step has reported;
#   4. both dialogs are closed and the tool ends with QUIT.
# The caller checks the delivery folder afterwards.
# Usage: main_dialog_walk.sh <VESKAManager> <delivery folder> [screenshot folder]
# The environment names the hermetic root (VESKA_ROOT), the gateway and the
# trust settings. Exit 77 (skipped) when the X programs are not installed.
set -euo pipefail

MANAGER=${1:?usage: main_dialog_walk.sh <VESKAManager> <delivery folder> [screenshot folder]}
FOLDER=${2:?usage: main_dialog_walk.sh <VESKAManager> <delivery folder> [screenshot folder]}
SHOTS=${3:-}
: "${VESKA_ROOT:?VESKA_ROOT must name the hermetic root}"

for tool in Xvfb openbox trayer xdotool xwininfo convert import dbus-daemon; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/veska-walk.XXXXXX")
FAIL_SHOT=main-dialog-walk-failure
X11_SCREEN=1024x768x24
# shellcheck source=../../../app/ui/x11/x11_session.sh
. "$(dirname "$0")/../../../app/ui/x11/x11_session.sh"

export HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -p "$HOME"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
unset XDG_SESSION_ID WAYLAND_DISPLAY VESKA_TRAY_HOST_LOG VESKA_MESSAGEBOX_LOG
start_x11_session
start_trayer

# The tool's visible windows whose caption is exactly $1. (The caption is
# read from _NET_WM_NAME in UTF-8: the legacy WM_NAME that a name search
# also reads depends on the tool's locale.)
windows_named() {
  local id
  for id in $(xdotool search --onlyvisible --class VESKAManager 2>/dev/null); do
    [ "$(LC_ALL=C.UTF-8 xdotool getwindowname "$id" 2>/dev/null)" = "$1" ] && echo "$id"
  done
  return 0
}
MAIN_CAPTION="TAVRINオンラインアップデート for Norrel 管理ツール"   # template 135
TOOL_CAPTION="TAVRIN オンラインアップデート for Norrel 管理ツール"  # string 118: search, progress
main_dialog() { windows_named "$MAIN_CAPTION" | head -n1; }
progress_dialog() { windows_named "$TOOL_CAPTION" | head -n1; }
has_window() { [ -n "$("$@")" ]; }
no_window() { [ -z "$("$@")" ]; }
shot() {
  local window=$1 name=$2
  import -window "$window" "$WORK/$name.png" 2>/dev/null || import -window root "$WORK/$name.png"
  [ -n "$SHOTS" ] && cp "$WORK/$name.png" "$SHOTS/$name.png"
  return 0
}
keys() {
  xdotool windowactivate --sync "$1" >/dev/null 2>&1 || true
  shift
  xdotool key --clearmodifiers --delay 150 "$@"
}

QT_QPA_PLATFORM=xcb "$MANAGER" RESIDING_ONLY >"$WORK/manager.out" 2>&1 &
MANAGER_PID=$!
PIDS+=($MANAGER_PID)
wait_for 60 icon_embedded || fail "the tray icon did not appear"
sleep 1

# 1. The tray icon's left click: search dialog, then the main dialog.
read -r w h x y < <(icon_geometry)
xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
wait_for 120 has_window main_dialog || fail "the main dialog did not open after a click on the tray icon"
MAIN=$(main_dialog)
log_has "[processShowMainDialog] succeeded Search UpdateInfo." || fail "the main dialog opened without a search"
sleep 1

# 2. The first module of the module list to the targets.
keys "$MAIN" alt+l space alt+a
sleep 1
shot "$MAIN" main-dialog-x11

# 3. The distribution.
keys "$MAIN" alt+d
wait_for 30 has_window progress_dialog || fail "no progress dialog after Alt+D"
PROGRESS=$(progress_dialog)
wait_for 180 log_has "[distributeUpdateModules]End distribute result is" ||
  fail "the distribution did not reach the delivery folder"
sleep 1
shot "$PROGRESS" progress-dialog-x11
[ -f "$FOLDER/DistributionInfo.tbl" ] || fail "no DistributionInfo.tbl in $FOLDER"
log_has "[distributeUpdateModules]End distribute result is 0" || fail "the delivery folder's step failed"

# 4. Close the progress dialog (its default button), the main dialog (Alt+C)
#    and the tool.
keys "$PROGRESS" Return
wait_for 30 no_window progress_dialog ||
  fail "the progress dialog did not close"
keys "$MAIN" alt+c
wait_for 30 no_window main_dialog ||
  fail "the main dialog did not close"
QT_QPA_PLATFORM=offscreen "$MANAGER" QUIT >/dev/null 2>&1 || true
wait_for 30 ended "$MANAGER_PID" || fail "the tool did not end on QUIT"
code=0
wait "$MANAGER_PID" || code=$?
[ "$code" -eq 0 ] || fail "the tool ended with exit code $code"
echo "PASS"
