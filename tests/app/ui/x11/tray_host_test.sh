#!/usr/bin/env bash
# The tray icon on a real X server: Xvfb, openbox as the window manager and
# trayer as the notification area, with the real VESKAManager in a hermetic
# root and a private session bus.
#   1. The tool starts first (RESIDING_ONLY); trayer starts a few seconds
#      later: the icon must be embedded in trayer's panel.
#   2. trayer is killed and started again: the icon must come back.
#   3. A right click on the icon opens the tool's menu; its second item
#      ("終了(&X)") ends the tool.
# Usage: tray_host_test.sh <VESKAManager> [screenshot folder]
# Exit 77 (skipped) when the X programs are not installed.
set -euo pipefail

MANAGER=${1:?usage: tray_host_test.sh <VESKAManager> [screenshot folder]}
# Screenshots go where the suite keeps them (VESKA_SCREENSHOT_DIR, as for the
# other tests, when set), else to the folder given.
SHOTS=${2:-}
[ -n "${VESKA_SCREENSHOT_DIR:-}" ] && SHOTS="$VESKA_SCREENSHOT_DIR/x11"

for tool in Xvfb openbox trayer xdotool xwininfo convert import dbus-daemon; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/veska-x11.XXXXXX")
FAIL_SHOT=tray-failure
# shellcheck source=x11_session.sh
. "$(dirname "$0")/x11_session.sh"

# Everything the programs write stays below $WORK.
export HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/runtime" VESKA_ROOT="$WORK/root"
mkdir -p "$HOME" "$VESKA_ROOT"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
unset XDG_SESSION_ID WAYLAND_DISPLAY VESKA_TRAY_HOST_LOG VESKA_MESSAGEBOX_LOG
start_x11_session

# Takes a screenshot, keeps a copy and checks that the icon's area is drawn
# (more than one colour: the icon on the panel).
check_icon_pixels() {
  local name=$1 w h x y colours
  read -r w h x y < <(icon_geometry) || fail "no icon geometry for $name"
  import -window root "$WORK/$name.png"
  [ -n "$SHOTS" ] && cp "$WORK/$name.png" "$SHOTS/$name.png"
  colours=$(convert "$WORK/$name.png" -crop "${w}x${h}+${x}+${y}" +repage -format '%k' info:)
  [ "$colours" -gt 1 ] || fail "$name: the icon's area ${w}x${h}+${x}+${y} is one flat colour"
  echo "$name: icon ${w}x${h} at +${x}+${y}, $colours colours"
}

# 1. The tool first, the tray later.
QT_QPA_PLATFORM=xcb VESKA_ASSUME_CONNECTED=0 "$MANAGER" RESIDING_ONLY >"$WORK/manager.out" 2>&1 &
MANAGER_PID=$!
PIDS+=($MANAGER_PID)
wait_for 30 log_has "[addIcon]" || fail "the tool did not try to add its icon"
sleep 4
ended "$MANAGER_PID" && fail "the tool ended without a tray"
t0=$(date +%s.%N)
start_trayer
wait_for 30 icon_embedded || fail "the icon did not appear after the tray host started"
echo "icon embedded $(awk -v a="$(date +%s.%N)" -v b="$t0" 'BEGIN { printf "%.2f", a - b }') s after trayer started"
sleep 1  # let the icon paint
check_icon_pixels tray-late-host

# 2. The tray host restarts.
kill "$TRAYER"
wait "$TRAYER" 2>/dev/null || true
wait_for 30 icon_gone || fail "the icon is still embedded after trayer ended"
t0=$(date +%s.%N)
start_trayer
wait_for 30 icon_embedded || fail "the icon did not come back after trayer restarted"
echo "icon back $(awk -v a="$(date +%s.%N)" -v b="$t0" 'BEGIN { printf "%.2f", a - b }') s after trayer restarted"
sleep 1
check_icon_pixels tray-host-restarted

# 3. Right click: the tool's menu; its second item ends the tool.
read -r w h x y < <(icon_geometry)
xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 3
menu_geometry() {
  xwininfo -root -tree 2>/dev/null | awk '
    !found && /^     0x[0-9a-f]+ "VESKAManager": \("VESKAManager" "VESKAManager"\)/ {
      if (match($0, /[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+ /)) {
        split(substr($0, RSTART, RLENGTH), f, /[x+ ]+/)
        if (f[1] > 60 && f[2] > 30) { print f[1], f[2], f[3], f[4]; found = 1 }
      }
    }
    END { exit !found }'
}
wait_for 30 menu_geometry >/dev/null || fail "no menu after a right click on the icon"
sleep 0.5
read -r mw mh mx my < <(menu_geometry)
import -window root "$WORK/tray-menu.png"
[ -n "$SHOTS" ] && cp "$WORK/tray-menu.png" "$SHOTS/tray-menu.png"
colours=$(convert "$WORK/tray-menu.png" -crop "${mw}x${mh}+${mx}+${my}" +repage -format '%k' info:)
[ "$colours" -gt 2 ] || fail "the menu's area is not drawn ($colours colours)"
echo "menu ${mw}x${mh} at +${mx}+${my}, $colours colours"
# Two items of equal height: the lower one is "終了(&X)".
xdotool mousemove $((mx + mw / 2)) $((my + mh * 3 / 4)) click 1
wait_for 30 ended "$MANAGER_PID" || fail "the menu's exit item did not end the tool"
code=0
wait "$MANAGER_PID" || code=$?
[ "$code" -eq 0 ] || fail "the tool ended with exit code $code"
echo "PASS"
