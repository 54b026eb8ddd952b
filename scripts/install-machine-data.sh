#!/bin/sh
# Creates the machine-wide data folders of VESKA for the administrators'
# group: owner root, group ADMIN_GROUP, mode 2770 (group members read and
# write, new files keep the group, nobody else gets in). veska/locks holds
# the machine-wide lock files: only the group can create or hold them.
#   install-machine-data.sh [DESTDIR] [ADMIN_GROUP] [MACHINE_DATA_ROOT]
set -eu
DESTDIR=${1:-}
GROUP=${2:-sudo}
ROOT=${3:-/var/lib}
for d in "$ROOT/Corvane/TavrinOnlineUpdateNR/Manager" "$ROOT/Corvane/TavrinOnlineUpdateNR/Manager/Downloaded Files" \
         "$ROOT/veska" "$ROOT/veska/locks"; do
  mkdir -p "$DESTDIR$d"
  if [ "$(id -u)" -eq 0 ]; then
    if getent group "$GROUP" >/dev/null 2>&1; then
      chown root:"$GROUP" "$DESTDIR$d"
    else
      echo "install-machine-data: group '$GROUP' does not exist; $d stays root-only" >&2
      chown root:root "$DESTDIR$d"
    fi
  fi
  chmod 2770 "$DESTDIR$d"
done
# The parents only need to be passable.
chmod 0755 "$DESTDIR$ROOT/Corvane" "$DESTDIR$ROOT/Corvane/TavrinOnlineUpdateNR" 2>/dev/null || true
