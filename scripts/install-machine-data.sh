#!/bin/sh
# Creates the machine-wide data folders of VESKA for the administrators'
# group: owner root, group ADMIN_GROUP, mode 2770 (group members read and
# write, new files keep the group, nobody else gets in). veska/locks holds
# the machine-wide lock files: only the group can create or hold them.
#   install-machine-data.sh [DESTDIR] [ADMIN_GROUP] [MACHINE_DATA_ROOT]
#
# Members of the group can write these folders, so what they may have put
# there is never followed: a folder that is missing is created; a name that
# is a symbolic link (or anything but a folder) is refused and left alone
# (the script then ends with 1); owner and mode are set on a descriptor of
# the folder itself, opened without following a link. The per-folder work
# is done by perl (perl-base is essential on Debian), whose chown and chmod
# take a descriptor.
set -eu
DESTDIR=${1:-}
GROUP=${2:-sudo}
ROOT=${3:-/var/lib}
gid=
if [ "$(id -u)" -eq 0 ]; then
  gid=$(getent group "$GROUP" | cut -d: -f3 || true)
  if [ -z "$gid" ]; then
    echo "install-machine-data: group '$GROUP' does not exist; the folders stay root-only" >&2
    gid=0
  fi
fi
mkdir -p "$DESTDIR$ROOT"
exec perl -e '
use strict;
use warnings;
use Fcntl qw(O_RDONLY O_DIRECTORY O_NOFOLLOW);
my ($gid, $base) = @ARGV;
my $refused = 0;
# mode; group: the administrators group (else root)
sub folder {
  my ($path, $mode, $group) = @_;
  if (-l $path) {
    print STDERR "install-machine-data: $path is a symbolic link; refused and left alone\n";
    return $refused = 1;
  }
  if (!-e $path && !mkdir($path, 0700)) {
    print STDERR "install-machine-data: cannot create $path: $!\n";
    return $refused = 1;
  }
  my $fh;
  if (!sysopen($fh, $path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW)) {
    print STDERR "install-machine-data: $path is not a folder ($!); refused and left alone\n";
    return $refused = 1;
  }
  if ($gid ne "" && !chown(0, $group ? $gid : 0, $fh)) {
    print STDERR "install-machine-data: cannot set the owner of $path: $!\n";
    $refused = 1;
  }
  if (!chmod($mode, $fh)) {
    print STDERR "install-machine-data: cannot set the mode of $path: $!\n";
    $refused = 1;
  }
  close($fh);
}
my $corvane = "$base/Corvane";
my $nr = "$corvane/TavrinOnlineUpdateNR";
# The parents only need to be passable.
folder($corvane, 0755, 0);
folder($nr, 0755, 0);
folder("$nr/Manager", 02770, 1);
folder("$nr/Manager/Downloaded Files", 02770, 1);
folder("$base/veska", 02770, 1);
folder("$base/veska/locks", 02770, 1);
exit $refused;
' "$gid" "$DESTDIR$ROOT"
