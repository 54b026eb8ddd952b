#!/usr/bin/env bash
# Elevation through a real polkit, with the package installed (deb_test.sh
# runs this while it is): a system bus and polkitd started here (unless a
# system bus already runs), an X server for the updater's window, a test
# rule that lets one unprivileged member of the administrators' group run
# the updater's action, and that user running the installed programs:
#  - pkexec runs the installed Renewgate as root, which refuses a package
#    that the vendor roots of this machine do not trust (exit 5, the low byte
#    of 0x80004005);
#  - RenewgateHelper: pkexec -> Renewgate refuses -> message 102 -> the tool
#    is started again;
#  - without the rule and without an agent pkexec refuses (126/127), and the
#    helper again shows 102 and starts the tool.
# Everything it started, the rule and the user go again at the end.
#   polkit_test.sh ADMIN_GROUP [PROGRAM_DIR]   (default /usr/lib/veska)
set -euo pipefail
fail() { echo "polkit_test: FAIL: $*" >&2; exit 1; }
step() { echo "polkit_test: $*"; }
skip() { echo "polkit_test: skipped ($*)"; exit 0; }

group=${1:-sudo}
dir=${2:-/usr/lib/veska}
action=com.corvane.tavrinonlineupdate.renewgate
[ "$(id -u)" -eq 0 ] || skip "needs root"
for p in /usr/lib/polkit-1/polkitd /usr/bin/pkexec /usr/bin/pkaction /usr/bin/dbus-daemon /usr/bin/Xvfb \
         "$dir/Renewgate" "$dir/RenewgateHelper" "$dir/VESKAManager"; do
  [ -x "$p" ] || skip "no $p"
done
getent group "$group" >/dev/null || skip "no group $group"

user=veskapk$$
rule=/etc/polkit-1/rules.d/00-veska-polkit-test-$$.rules
work=$(mktemp -d /tmp/veska-polkit-XXXXXX)
bus_pid='' polkit_pid='' xvfb_pid='' made_run_dbus=0 made_rules=0
cleanup() {
  set +e
  rm -f "$rule"
  [ "$made_rules" -eq 1 ] && rmdir /etc/polkit-1/rules.d 2>/dev/null
  for pid in $(pgrep -u "$user" 2>/dev/null); do kill "$pid"; done
  [ -n "$polkit_pid" ] && kill "$polkit_pid" && wait "$polkit_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" && wait "$xvfb_pid" 2>/dev/null
  if [ -n "$bus_pid" ]; then
    kill "$bus_pid"
    rm -f /run/dbus/system_bus_socket /run/dbus/pid
    [ "$made_run_dbus" -eq 1 ] && rm -rf /run/dbus
  fi
  id "$user" >/dev/null 2>&1 && userdel "$user" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The system bus (ours only when none runs) and polkitd.
if [ ! -S /run/dbus/system_bus_socket ]; then
  [ -d /run/dbus ] || { mkdir -p /run/dbus; made_run_dbus=1; }
  bus_pid=$(dbus-daemon --system --fork --print-pid | head -n1)
  [ -n "$bus_pid" ] || fail "no system bus"
fi
if ! pgrep -x polkitd >/dev/null; then
  /usr/lib/polkit-1/polkitd --no-debug >"$work/polkitd.log" 2>&1 &
  polkit_pid=$!
fi
for _ in $(seq 100); do pkaction --action-id "$action" >/dev/null 2>&1 && break; sleep 0.1; done
pkaction --action-id "$action" >/dev/null 2>&1 || fail "pkaction does not know $action"
step "pkaction knows $action"

# An X server for the updater's hidden window (pkexec keeps DISPLAY for it).
exec 3>"$work/display"
Xvfb -displayfd 3 -nolisten tcp -ac >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=:$(head -n1 "$work/display")
[ "$display" != ":" ] || fail "no X server"

# The administrator: an ordinary user in the administrators' group.
useradd -M -d "$work/home" -G "$group" -s /bin/sh "$user"
mkdir -p "$work/home" "$work/run" "$work/downloaded"
chmod 0700 "$work/run"
# A package that no vendor root of this machine trusts (not signed at all),
# named as its own update information: the updater must refuse it as root.
cp "$dir/RenewgateHelper" "$work/downloaded/package.exe"
ini=$work/downloaded/Setup.ini
printf '%s\r\n' '[KOVAManager]' 'Name=TAVRINオンラインアップデート for Norrel 管理ツール (9.9.9.9)' \
  "File=$work/downloaded/Setup.exe" 'Args=/S /N' 'ID=00020000000000a1' 'Key=veskamanager' 'Caption=管理ツール' \
  "Package=$work/downloaded/package.exe" "UpdateInfo=$work/downloaded/package.exe" >"$ini"
chown -R "$user" "$work/home" "$work/run" "$work/downloaded"
chmod 0755 "$work"
as_user() {
  runuser -u "$user" -- env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$work/run" DISPLAY="$display" \
    QT_QPA_PLATFORM=offscreen VESKA_MESSAGEBOX_LOG="$work/home/boxes.log" "$@"
}
helper_message='text=TAVRINオンラインアップデート for Norrel 管理ツールを更新できませんでした。'
# The helper's run: 102 once more, and the tool started again (then closed).
helper_round() {
  local before after
  before=$(grep -c "$helper_message" "$work/home/boxes.log" 2>/dev/null || true); before=${before:-0}
  as_user "$dir/RenewgateHelper" -INI "$ini" || fail "RenewgateHelper exited $?"
  after=$(grep -c "$helper_message" "$work/home/boxes.log" 2>/dev/null || true); after=${after:-0}
  [ "$after" -eq $((before + 1)) ] || fail "$1: the helper showed message 102 $((after - before)) times"
  for _ in $(seq 100); do pgrep -u "$user" -x VESKAManager >/dev/null && break; sleep 0.1; done
  pgrep -u "$user" -x VESKAManager >/dev/null || fail "$1: the tool was not started again"
  as_user timeout 30 "$dir/VESKAManager" QUIT || fail "VESKAManager QUIT exited $?"
  for _ in $(seq 100); do pgrep -u "$user" -x VESKAManager >/dev/null || break; sleep 0.1; done
  step "$1: refused, message 102, tool started again"
}

# With the rule: pkexec runs the updater as root, which refuses the package.
[ -d /etc/polkit-1/rules.d ] || { mkdir -p /etc/polkit-1/rules.d; made_rules=1; }
cat >"$rule" <<RULE
polkit.addRule(function(action, subject) {
  if (action.id == "$action" && subject.user == "$user") return polkit.Result.YES;
});
RULE
status=0
for _ in $(seq 50); do
  status=0
  as_user pkexec "$dir/Renewgate" -INI "$ini" || status=$?
  [ "$status" -ne 126 ] && [ "$status" -ne 127 ] && break
  sleep 0.2   # polkitd picks the rule up
done
# 0x40: not the module the signed update information offers; 0x41: its
# signature or contents refused.
[ "$status" -eq 64 ] || [ "$status" -eq 65 ] || fail "pkexec Renewgate as $user exited $status, not 64/65 (refused as root)"
step "pkexec ran Renewgate as root, which refused the untrusted package"
helper_round "with the rule"

# Without the rule and without an agent: pkexec refuses.
rm -f "$rule"
for _ in $(seq 50); do
  status=0
  as_user pkexec "$dir/Renewgate" -INI "$ini" || status=$?
  [ "$status" -eq 126 ] || [ "$status" -eq 127 ] && break
  sleep 0.2
done
[ "$status" -eq 126 ] || [ "$status" -eq 127 ] || fail "pkexec without the rule exited $status, not 126/127"
step "pkexec without the rule refused ($status)"
helper_round "without the rule"
step "elevation through polkit checked"
