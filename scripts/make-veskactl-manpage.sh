#!/bin/sh
# Writes the manual page of veskactl from its own --help texts: the main text
# from `veskactl --help`, and one COMMANDS entry per command from
# `veskactl COMMAND --help`, so the page always lists what the program does.
#   make-veskactl-manpage.sh VESKACTL VERSION INCLUDE OUT
set -eu
VESKACTL=$1
VERSION=$2
INCLUDE=$3
OUT=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cp "$INCLUDE" "$tmp/include.h2m"
{
  echo
  echo "[COMMANDS]"
  "$VESKACTL" --help | sed -n 's/^  \([a-z][a-z-]*\) .*/\1/p' | while read -r cmd; do
    echo ".SS $cmd"
    echo ".nf"
    "$VESKACTL" "$cmd" --help | sed 's/\\/\\e/g; s/^\./\\\&./'
    echo ".fi"
  done
} >>"$tmp/include.h2m"
help2man --no-info --section=1 --version-string="$VERSION" \
  --name="command-line front end of the VESKA update manager" \
  --include="$tmp/include.h2m" --output="$tmp/veskactl.1" "$VESKACTL"
gzip -9n -c "$tmp/veskactl.1" >"$OUT"
