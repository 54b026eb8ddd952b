# Shared by the X11 scripts (sourced): a private X session for the real
# VESKAManager. Xvfb on a display of its own, a private session bus, openbox
# as the window manager, trayer as the notification area; everything below
# $WORK, processes ended in reverse order on exit. The caller sets WORK
# (a fresh folder) and SHOTS (where screenshots are kept, may be empty)
# first, then calls start_x11_session.

PIDS=()
cleanup() {
  local pid
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do
    pid=${PIDS[i]}
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"
}
trap cleanup EXIT
trap "exit 143" TERM INT

# FAIL_SHOT: the name the failure screenshot is kept under in $SHOTS.
fail() {
  echo "FAIL: $*" >&2
  if [ -n "${DISPLAY:-}" ]; then import -window root "$WORK/failure.png" 2>/dev/null || true; fi
  [ -n "$SHOTS" ] && [ -f "$WORK/failure.png" ] && cp "$WORK/failure.png" "$SHOTS/${FAIL_SHOT:-failure}.png"
  echo "--- window tree" >&2
  xwininfo -root -tree 2>/dev/null | grep -v '(has no name): ()' >&2 || true
  echo "--- tool log" >&2
  cat "$VESKA_ROOT"/user/data/*/*/*/Log/*.log 2>/dev/null | iconv -f CP932 -t UTF-8 >&2 || true
  cat "$WORK/manager.out" >&2 2>/dev/null || true
  exit 1
}

# Polls "$@" every 0.2 s for up to $1 seconds.
wait_for() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.2
  done
}

# Xvfb, the session bus and openbox; DISPLAY and DBUS_SESSION_BUS_ADDRESS set.
start_x11_session() {
  [ -n "$SHOTS" ] && mkdir -p "$SHOTS"
  # A display number of our own: Xvfb picks a free one and writes it to fd 3.
  exec 3>"$WORK/display"
  Xvfb -displayfd 3 -screen 0 "${X11_SCREEN:-640x480x24}" -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
  PIDS+=($!)
  exec 3>&-
  wait_for 30 test -s "$WORK/display" || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$WORK/display")"
  wait_for 30 xwininfo -root >/dev/null 2>&1 || fail "display $DISPLAY does not answer"

  dbus-daemon --session --nofork --print-address=4 4>"$WORK/bus" >/dev/null 2>&1 &
  PIDS+=($!)
  wait_for 30 test -s "$WORK/bus" || fail "dbus-daemon did not start"
  export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$WORK/bus")

  openbox >"$WORK/openbox.log" 2>&1 &
  PIDS+=($!)
  # The window manager's own window: it manages the screen from now on.
  wait_for 30 wm_running || fail "openbox did not start"
}

wm_running() { xwininfo -root -tree 2>/dev/null | grep -q '"Openbox": '; }

start_trayer() {
  trayer --edge top --align right --widthtype pixel --width 120 --height 32 \
    --SetDockType true --transparent false >>"$WORK/trayer.log" 2>&1 &
  TRAYER=$!
  PIDS+=($TRAYER)
}

# The geometry "W H X Y" of our icon window when it sits in trayer's panel.
# (awk reads the whole tree: with pipefail, an awk that ended early would
# make xwininfo fail on a closed pipe and the whole check with it.)
icon_geometry() {
  xwininfo -root -tree 2>/dev/null | awk '
    /"panel": \("panel" "trayer"\)/ { match($0, /^ */); depth = RLENGTH; inside = 1; next }
    inside { match($0, /^ */); if (RLENGTH <= depth) inside = 0 }
    inside && !found && /"VESKAManager": \("VESKAManager" "VESKAManager"\)/ {
      if (match($0, /[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+ +\+-?[0-9]+\+-?[0-9]+/)) {
        split(substr($0, RSTART, RLENGTH), f, /[x+ ]+/)
        print f[1], f[2], f[5], f[6]; found = 1
      }
    }
    END { exit !found }'
}
icon_embedded() { icon_geometry >/dev/null; }
icon_gone() { ! icon_embedded; }

# (An ended child stays a zombie until it is waited for.)
ended() { [ ! -e "/proc/$1" ] || [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" = Z ]; }

log_has() { grep -qF "$1" "$VESKA_ROOT"/user/data/*/*/*/Log/*.log 2>/dev/null; }
