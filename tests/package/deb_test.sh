#!/usr/bin/env bash
# Builds the Debian package, installs it with apt on this machine, runs the
# installed programs, checks what the package put in place, purges it and
# checks that nothing of it is left. Needs root and apt; changes the machine.
#   deb_test.sh [BUILD_DIR]   (default: build, the build the tests ran on)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
fail() { echo "deb_test: FAIL: $*" >&2; exit 1; }
step() { echo "deb_test: $*"; }

[ "$(id -u)" -eq 0 ] || { echo "deb_test: skipped (needs root)"; exit 0; }
if dpkg-query -W -f='${Status}' veska-manager 2>/dev/null | grep -q installed; then
  echo "deb_test: skipped (veska-manager is installed on this machine; not touching it)"
  exit 0
fi

deb=$(./scripts/build-deb.sh "$BUILD" | tail -n1)
deb=$(readlink -f "$deb")
case "$deb" in */veska-manager_*_amd64.deb) ;; *) fail "no package built ($deb)";; esac
step "built $(basename "$deb")"

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -q "$deb" >/dev/null
dpkg -L veska-manager >"$BUILD/deb_test.files"

# The programs from /usr/bin.
for p in VESKAManager veskactl; do
  [ "$(command -v $p)" = /usr/bin/$p ] || fail "$p is not on PATH in /usr/bin"
done
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
HOME=$home QT_QPA_PLATFORM=offscreen timeout 30 VESKAManager QUIT || fail "VESKAManager QUIT exited $?"
HOME=$home veskactl --help | grep -q '^usage: veskactl' || fail "veskactl --help"
HOME=$home veskactl folders list >/dev/null || fail "veskactl folders list exited $?"
man -w veskactl >/dev/null && man -w VESKAManager >/dev/null || fail "manual pages"

# Desktop entries: the autostart entry starts the tool in the tray only.
auto=/etc/xdg/autostart/VESKAManager.desktop
grep -qx 'Exec=/usr/bin/VESKAManager RESIDING_ONLY' "$auto" || fail "autostart Exec line"
desktop-file-validate "$auto" /usr/share/applications/veska-manager.desktop || fail "desktop entries"
[ -f /usr/share/icons/hicolor/scalable/apps/veska-manager.svg ] || fail "icon"

# The systemd user units of unattended distribution: in place, valid for a
# user manager (the command they run included), and not enabled by the package.
units=/usr/lib/systemd/user
for u in veska-distribute.service veska-distribute.timer veska-alert@.service veska-scrub.service veska-scrub.timer; do
  [ -f "$units/$u" ] || fail "$units/$u is not installed"
done
grep -qx 'ExecStart=/usr/bin/veskactl distribute --if-changed' "$units/veska-distribute.service" \
  || fail "veska-distribute.service does not run veskactl distribute --if-changed"
grep -qx 'OnFailure=veska-alert@%n.service' "$units/veska-distribute.service" \
  || fail "veska-distribute.service does not start veska-alert@.service on failure"
grep -qx 'ExecStart=/usr/bin/veskactl alert %i' "$units/veska-alert@.service" || fail "veska-alert@.service does not run veskactl alert"
grep -qx 'ExecStart=/usr/bin/veskactl promote' "$units/veska-distribute.service" \
  || fail "veska-distribute.service does not run veskactl promote"
grep -qx 'Persistent=true' "$units/veska-distribute.timer" || fail "the timer is not persistent"
grep -q '^RandomizedDelaySec=' "$units/veska-distribute.timer" || fail "the timer has no randomised delay"
# A failed run (no network yet at a catch-up start) is tried again a few times.
for line in Restart=on-failure RestartSec=10min StartLimitBurst=4 'RestartPreventExitStatus=2 45'; do
  grep -qx "$line" "$units/veska-distribute.service" || fail "veska-distribute.service lacks $line"
done
grep -qx 'ExecStart=/usr/bin/veskactl verify --repair' "$units/veska-scrub.service" \
  || fail "veska-scrub.service does not run veskactl verify --repair"
grep -qx 'Persistent=true' "$units/veska-scrub.timer" || fail "the scrub timer is not persistent"
grep -q '^OnCalendar=Sun ' "$units/veska-scrub.timer" || fail "the scrub timer is not weekly"
command -v systemd-analyze >/dev/null || fail "systemd-analyze is missing (scripts/install-deps.sh installs systemd)"
runtime=$(mktemp -d)
XDG_RUNTIME_DIR=$runtime HOME=$home systemd-analyze --user verify "$units/veska-distribute.service" \
  "$units/veska-distribute.timer" "$units/veska-alert@.service" "$units/veska-scrub.service" \
  "$units/veska-scrub.timer" || fail "systemd-analyze verify of the user units"
rm -rf "$runtime"
if ls /etc/systemd/user/*.wants/veska-distribute.* /etc/systemd/user/*.wants/veska-scrub.* >/dev/null 2>&1; then fail "the package enabled the units"; fi
step "systemd user units verified"

# The updater's polkit action, when the updater is part of the build.
if [ -x /usr/lib/veska/Renewgate ]; then
  policy=$(grep -l '/usr/lib/veska/Renewgate' /usr/share/polkit-1/actions/*.policy 2>/dev/null | head -n1 || true)
  [ -n "$policy" ] || fail "no polkit action names /usr/lib/veska/Renewgate"
  xmllint --noout "$policy" || fail "polkit action is not valid XML"
  id=$(sed -n 's/.*<action id="\([^"]*\)".*/\1/p' "$policy" | head -n1)
  if command -v pkaction >/dev/null && pkaction --action-id "$id" >/dev/null 2>&1; then
    step "pkaction knows $id"
  else
    step "polkitd not reachable here; checked $policy as XML"
  fi
fi

# The machine data folders: root and the administrators' group, mode 2770.
group=$(sed -n 's/^VESKA_ADMIN_GROUP:STRING=//p' "$BUILD/CMakeCache.txt")
getent group "$group" >/dev/null || group=root
for d in /var/lib/Corvane/TavrinOnlineUpdateNR/Manager "/var/lib/Corvane/TavrinOnlineUpdateNR/Manager/Downloaded Files" \
         /var/lib/veska /var/lib/veska/locks; do
  [ "$(stat -c '%U:%G %a' "$d")" = "root:$group 2770" ] || fail "$d is $(stat -c '%U:%G %a' "$d")"
done

# A link planted before the next configure (as a member of the group could:
# veska/locks replaced by a link to a root-only folder) is refused and its
# target left as it was; once it is gone, configure makes the folder again.
postinst=/var/lib/dpkg/info/veska-manager.postinst
target=$(mktemp -d)
rm -rf /var/lib/veska/locks
ln -s "$target" /var/lib/veska/locks
if "$postinst" configure >/dev/null 2>&1; then fail "configure accepted a link planted as veska/locks"; fi
[ "$(stat -c '%U:%G %a' "$target")" = "root:root 700" ] || fail "the link's target became $(stat -c '%U:%G %a' "$target")"
[ -L /var/lib/veska/locks ] || fail "configure replaced the planted link"
rm /var/lib/veska/locks
rmdir "$target"
"$postinst" configure || fail "configure after the link was gone exited $?"
[ "$(stat -c '%U:%G %a' /var/lib/veska/locks)" = "root:$group 2770" ] || fail "veska/locks was not made again"
step "a planted link is refused by configure"

# Elevation through a real polkit and pkexec, as an administrator who is not root.
./tests/package/polkit_test.sh "$group" || fail "polkit test"

# Remove keeps the machine data; purge takes everything.
apt-get remove -y -q veska-manager >/dev/null
[ -d /var/lib/veska/locks ] || fail "remove deleted the machine data"
apt-get purge -y -q veska-manager >/dev/null
left=0
while IFS= read -r f; do
  [ -e "$f" ] || [ -L "$f" ] || continue
  [ -d "$f" ] && [ ! -L "$f" ] && continue   # shared folders such as /usr/bin stay
  echo "deb_test: left after purge: $f" >&2
  left=1
done <"$BUILD/deb_test.files"
for d in /usr/lib/veska /usr/share/doc/veska-manager /var/lib/veska /var/lib/Corvane/TavrinOnlineUpdateNR/Manager; do
  [ ! -e "$d" ] || { echo "deb_test: left after purge: $d" >&2; left=1; }
done
[ "$left" -eq 0 ] || fail "files left after purge"
step "installed, ran, removed and purged cleanly"
