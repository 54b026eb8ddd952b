#!/usr/bin/env bash
# Runs VESKAManager against a local stand-in of the vendor's gateway, in a
# hermetic data root (./demo-root):
#   1. installs the Debian packages and builds the tool, the fixture builder
#      and the test gateway;
#   2. makes a test PKI, a signed vendor site with demo modules and a TLS
#      certificate for 127.0.0.1 (once; kept in ./demo-root/fixtures);
#   3. starts the test gateway on loopback;
#   4. points the tool at it (hosts file, extra CA, expected publisher,
#      vendor roots) and makes its first update check come 5 seconds after
#      start;
#   5. starts VESKAManager resident (RESIDING_ONLY) in the foreground. End it
#      with Ctrl+C, or with "VESKAManager QUIT" run with the same VESKA_ROOT.
# Without a display it runs on Qt's offscreen platform: there is no tray
# icon then, so the tray's tip and balloon texts are written to
# ./demo-root/tray.log and message boxes to ./demo-root/messagebox.log.
# The tool's log is ./demo-root/user/data/Corvane/TavrinOnlineUpdateNR/Manager/Log/.
#
# With --distribute it runs no window: steps 1 to 4, then veskactl sets the
# delivery folders ./demo-root/delivery/1..3 and the distribution method,
# distributes the target modules into them and verifies them, and ends.
set -euo pipefail
cd "$(dirname "$0")/.."
DISTRIBUTE=0
if [ "${1:-}" = "--distribute" ]; then
  DISTRIBUTE=1
  shift
fi
./scripts/install-deps.sh
BUILD=${VESKA_BUILD_DIR:-build}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target VESKAManager veskactl veska-fixtures veska_test_gateway

ROOT="$PWD/demo-root"
export VESKA_ROOT="$ROOT"
FIX="$ROOT/fixtures"
mkdir -p "$ROOT"

# 2. Fixtures (signed vendor site) and the gateway's TLS certificate.
if [ ! -f "$FIX/site/download/tvupdate/nr_updateinfokey.cab" ]; then
  rm -rf "$FIX"
  "$BUILD/tools/fixtures/veska-fixtures" --out "$FIX" --modules 3
fi
TLS="$FIX/tls"
if [ ! -f "$TLS/server.pem" ]; then
  mkdir -p "$TLS"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 \
    -subj "/CN=VESKA demo CA" -keyout "$TLS/ca.key" -out "$TLS/ca.pem" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign >/dev/null 2>&1
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$TLS/server.key" -out "$TLS/server.csr" >/dev/null 2>&1
  printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$TLS/server.ext"
  openssl x509 -req -in "$TLS/server.csr" -CA "$TLS/ca.pem" -CAkey "$TLS/ca.key" -CAcreateserial \
    -days 3650 -extfile "$TLS/server.ext" -out "$TLS/server.pem" >/dev/null 2>&1
fi

# 3. The gateway on an ephemeral loopback port.
GW_OUT="$ROOT/gateway.out"
"$BUILD/tools/test_gateway/veska_test_gateway" --root "$FIX/site" --cert "$TLS/server.pem" \
  --key "$TLS/server.key" --bind 127.0.0.1 --port 0 >"$GW_OUT" 2>"$ROOT/gateway.err" &
GW_PID=$!
trap 'kill "$GW_PID" 2>/dev/null || true' EXIT
PORT=""
for _ in $(seq 1 600); do
  PORT=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$GW_OUT" | head -n1)
  [ -n "$PORT" ] && break
  kill -0 "$GW_PID" 2>/dev/null || { cat "$ROOT/gateway.err" >&2; exit 1; }
  sleep 0.1
done
[ -n "$PORT" ] || { echo "The test gateway did not start." >&2; exit 1; }
echo "Test gateway: https://127.0.0.1:$PORT/ (site $FIX/site)"

# 4. Settings: where the gateway is and whom to trust.
printf '[Hosts]\r\nDownloadGateway=127.0.0.1:%s\r\n' "$PORT" >"$ROOT/hosts.ini"
export VESKA_HOSTS_FILE="$ROOT/hosts.ini"
export VESKA_EXTRA_CA_FILE="$TLS/ca.pem"
export VESKA_VENDOR_ROOTS="$FIX/pki/root-ca.pem"
export VESKA_EXPECTED_PUBLISHER="${VESKA_EXPECTED_PUBLISHER:-Corvane Co., Ltd.}"
export VESKA_ASSUME_CONNECTED=1
export VESKA_TRAY_HOST_LOG="$ROOT/tray.log"
export VESKA_MESSAGEBOX_LOG="$ROOT/messagebox.log"
# The demo's user hive: first check 5 s after start, timer every 2 s, and
# the demo's products as distribution targets so that the balloon counts them.
HIVE_DIR="$ROOT/user/config/veska"
mkdir -p "$HIVE_DIR"
KEYS=$(ls "$FIX/site/download/tvupdate" | sed -n 's/^nr_\(.*\)\.cab$/\1/p' | grep -v '^updateinfokey$' || true)
{
  printf 'Windows Registry Editor Version 5.00\n\n'
  printf '[HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\TavrinOnlineUpdateNR\\Manager\\1.0\\Update]\n'
  printf '"FirstUpdateCheckInterval"=dword:00000005\n"UpdateCheckElapse"=dword:00000002\n\n'
  printf '[HKEY_CURRENT_USER\\SOFTWARE\\Corvane\\TavrinOnlineUpdateNR\\Manager\\1.0\\Target]\n'
  for k in $KEYS; do printf '"%s"=dword:00000001\n' "$k"; done
  printf '\n'
} >"$HIVE_DIR/HKCU.reg"
chmod 600 "$HIVE_DIR/HKCU.reg"

if [ "$DISTRIBUTE" = 1 ]; then
  CTL="$BUILD/cli/veskactl"
  run() {
    echo "\$ veskactl $*"
    "$CTL" "$@"
  }
  # The delivery folders, writable by the administrators' group (in the
  # hermetic root: the user's own group), as an administrator makes them.
  for n in 1 2 3; do install -d -m 2775 "$ROOT/delivery/$n"; done
  for n in 1 2 3; do run folders set "$n" "$ROOT/delivery/$n"; done
  run folders list
  # The products only: the client tool's module comes with every run anyway.
  run targets remove veskaclient veskamanager
  run targets list
  run method set 0
  rc=0
  run distribute "$@" || rc=$?
  run verify || rc=$?
  CACHE_TABLE="$ROOT/user/data/Corvane/TavrinOnlineUpdateNR/Manager/LocalCache/DistributionInfo.tbl"
  for n in 1 2 3; do
    if cmp -s "$CACHE_TABLE" "$ROOT/delivery/$n/DistributionInfo.tbl"; then
      echo "delivery/$n/DistributionInfo.tbl is byte for byte the local cache's"
    else
      echo "delivery/$n/DistributionInfo.tbl differs from the local cache's"
      rc=1
    fi
  done
  exit "$rc"
fi

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running on Qt's offscreen platform (tray texts go to $ROOT/tray.log)."
  export QT_QPA_PLATFORM=offscreen
fi
echo "Starting VESKAManager; the first update check runs in about 5 seconds."
echo "Log folder: $ROOT/user/data/Corvane/TavrinOnlineUpdateNR/Manager/Log"
"$BUILD/manager/VESKAManager" RESIDING_ONLY "$@"
