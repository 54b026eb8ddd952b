#!/usr/bin/env bash
# The search of 20,000 modules as the administrator runs it, next to curl:
# a vendor site with MODULES modules (default 20000) spread over KEYS keys
# (default 4), signed update-information cabinets served by the loopback
# TLS gateway; times `veskactl search --json` (key table, every key's
# cabinet downloaded, signature-checked, expanded and parsed, the list
# printed as JSON) and one curl fetching the same cabinets over the same
# TLS, and prints the ratio. A second peer does the same download, check and
# unpacking with the usual tools: curl, then osslsigncode verify and
# cabextract on each cabinet (the parse and the list are ours alone).
#
#   bench/search_20k/run.sh [MODULES] [KEYS] [RUNS]
# Environment: VESKA_BUILD_DIR (default build) with veskactl, veska-fixtures
# and veska_test_gateway built.
set -euo pipefail
cd "$(dirname "$0")/../.."
MODULES=${1:-20000}
KEYS=${2:-4}
RUNS=${3:-3}
BUILD=${VESKA_BUILD_DIR:-build}
for t in cli/veskactl tools/fixtures/veska-fixtures tools/test_gateway/veska_test_gateway; do
  [ -x "$BUILD/$t" ] || { echo "build $t first (cmake --build $BUILD --target veskactl veska-fixtures veska_test_gateway)" >&2; exit 2; }
done

WORK=$(mktemp -d /tmp/veska-search-bench-XXXXXX)
GW_PID=""
cleanup() {
  [ -n "$GW_PID" ] && kill "$GW_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
export VESKA_ROOT="$WORK/root"
mkdir -p "$VESKA_ROOT"
FIX="$WORK/fixtures"

# A test PKI (and a small site we do not use) from the fixture builder.
"$BUILD/tools/fixtures/veska-fixtures" --out "$FIX" --modules 1 >/dev/null
SITE="$WORK/site"
mkdir -p "$SITE/download/tvupdate" "$WORK/gen"

# The update information: KEYS files of MODULES/KEYS modules each, in CP932,
# and the key table naming them.
python3 - "$WORK/gen" "$MODULES" "$KEYS" <<'PY'
import sys
out, modules, keys = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
per = (modules + keys - 1) // keys
names = []
n = 0
for k in range(keys):
    key = "benchkey%02d" % k
    names.append(key)
    parts = ["<tavrinOnlineUpdate>\n"]
    for i in range(min(per, modules - n)):
        mid = 0x0003000000000000 + n
        n += 1
        parts.append(
            '  <NorrelModule type="module">\n'
            '    <path type="tvdl01">modules/%016x.exe</path>\n'
            '    <info type="tvdl03">jp/support/%016x.html</info>\n'
            '    <name>ベンチマーク更新モジュール %d</name>\n'
            '    <description>検索の速さを測るためのモジュールです。(%s)</description>\n'
            '    <id>%016x</id>\n'
            '    <size>%d</size>\n'
            '    <lastWriteTime>2024.%d.%d %d:%02d</lastWriteTime>\n'
            '    <target type="file" folder="Corvane\\TAVRIN" name="tavrin%d.dll" version="1.0.%d.0" timestamp="2024.04.01 09:05"/>\n'
            '    <importance>1</importance>\n'
            '    <compressionType>1</compressionType>\n'
            '  </NorrelModule>\n' % (mid, mid, n, key, mid, 100000 + n, 1 + n % 12, 1 + n % 28, n % 24, n % 60, n, n))
    parts.append("</tavrinOnlineUpdate>\n")
    open("%s/nr_%s.tbl" % (out, key), "wb").write("".join(parts).encode("cp932"))
table = ['<tavrinOnlineUpdateNR>\n  <app name="Bench Product" id="benchproduct">\n    <updateInfoKeys>\n']
for key in names:
    table.append('      <updateInfoKey key="%s"><captionName>ベンチ %s</captionName></updateInfoKey>\n' % (key, key))
table.append('    </updateInfoKeys>\n  </app>\n</tavrinOnlineUpdateNR>\n')
open("%s/nr_updateinfokey.tbl" % out, "wb").write("".join(table).encode("cp932"))
PY

# Cabinets signed by the vendor's test certificate.
URLS=()
for tbl in "$WORK"/gen/*.tbl; do
  base=$(basename "$tbl" .tbl)
  gcab -c -n -z "$WORK/gen/$base.cab" "$tbl"
  osslsigncode sign -certs "$FIX/pki/vendor-chain.pem" -key "$FIX/pki/vendor.key" -h sha256 \
    -in "$WORK/gen/$base.cab" -out "$SITE/download/tvupdate/$base.cab" >/dev/null
done

# TLS for 127.0.0.1 and the gateway.
TLS="$WORK/tls"
mkdir -p "$TLS"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=bench CA" \
  -keyout "$TLS/ca.key" -out "$TLS/ca.pem" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign >/dev/null 2>&1
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$TLS/server.key" -out "$TLS/server.csr" >/dev/null 2>&1
printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n' >"$TLS/ext"
openssl x509 -req -in "$TLS/server.csr" -CA "$TLS/ca.pem" -CAkey "$TLS/ca.key" -CAcreateserial -days 2 \
  -extfile "$TLS/ext" -out "$TLS/server.pem" >/dev/null 2>&1
"$BUILD/tools/test_gateway/veska_test_gateway" --root "$SITE" --cert "$TLS/server.pem" --key "$TLS/server.key" \
  --bind 127.0.0.1 --port 0 >"$WORK/gw.out" 2>"$WORK/gw.err" &
GW_PID=$!
PORT=""
for _ in $(seq 1 300); do
  PORT=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$WORK/gw.out" | head -n1)
  [ -n "$PORT" ] && break
  sleep 0.1
done
[ -n "$PORT" ] || { echo "the gateway did not start" >&2; cat "$WORK/gw.err" >&2; exit 1; }

printf '[Hosts]\r\nDownloadGateway=127.0.0.1:%s\r\n' "$PORT" >"$WORK/hosts.ini"
export VESKA_HOSTS_FILE="$WORK/hosts.ini" VESKA_EXTRA_CA_FILE="$TLS/ca.pem" \
  VESKA_VENDOR_ROOTS="$FIX/pki/root-ca.pem" VESKA_EXPECTED_PUBLISHER="Corvane Co., Ltd." VESKA_ASSUME_CONNECTED=1

CURL_ARGS=()
FILES=0
for cab in "$SITE"/download/tvupdate/*.cab; do
  CURL_ARGS+=(-o /dev/null "https://127.0.0.1:$PORT/download/tvupdate/$(basename "$cab")")
  FILES=$((FILES + 1))
done
BYTES=$(du -cb "$SITE"/download/tvupdate/*.cab | tail -n1 | cut -f1)

now() { date +%s.%N; }
PEER="$WORK/peer"
peer_pipeline() {
  rm -rf "$PEER"
  mkdir -p "$PEER/cab" "$PEER/out"
  local args=() cab
  for cab in "$SITE"/download/tvupdate/*.cab; do
    args+=(-o "$PEER/cab/$(basename "$cab")" "https://127.0.0.1:$PORT/download/tvupdate/$(basename "$cab")")
  done
  curl -sS --cacert "$TLS/ca.pem" "${args[@]}"
  for cab in "$PEER"/cab/*.cab; do
    osslsigncode verify -CAfile "$FIX/pki/root-ca.pem" -in "$cab" >/dev/null 2>&1 ||
      { echo "osslsigncode refused $cab" >&2; return 1; }
    # It warns of the signature after the cabinet's end, which is as it should be.
    cabextract -q -d "$PEER/out" "$cab" 2>/dev/null || { echo "cabextract refused $cab" >&2; return 1; }
  done
}

best_ours=""
best_curl=""
best_peer=""
for run in $(seq 1 "$RUNS"); do
  t0=$(now)
  "$BUILD/cli/veskactl" search --json >"$WORK/list.json" 2>/dev/null
  t1=$(now)
  curl -sS --cacert "$TLS/ca.pem" "${CURL_ARGS[@]}"
  t2=$(now)
  peer_pipeline
  t3=$(now)
  ours=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
  theirs=$(awk -v a="$t1" -v b="$t2" 'BEGIN { printf "%.3f", b - a }')
  peer=$(awk -v a="$t2" -v b="$t3" 'BEGIN { printf "%.3f", b - a }')
  listed=$(grep -c '"id"' "$WORK/list.json" || true)
  printf 'run %d: veskactl search --json %.3f s (%d modules listed), curl %.3f s, curl+osslsigncode+cabextract %.3f s\n' \
    "$run" "$ours" "$listed" "$theirs" "$peer"
  best_peer=$(awk -v a="${best_peer:-$peer}" -v b="$peer" 'BEGIN { print (b < a ? b : a) }')
  best_ours=$(awk -v a="${best_ours:-$ours}" -v b="$ours" 'BEGIN { print (b < a ? b : a) }')
  best_curl=$(awk -v a="${best_curl:-$theirs}" -v b="$theirs" 'BEGIN { print (b < a ? b : a) }')
done
[ "$listed" = "$MODULES" ] || { echo "veskactl listed $listed modules, expected $MODULES" >&2; exit 1; }
printf 'files: %d cabinets, %d bytes\n' "$FILES" "$BYTES"
printf 'best of %d: veskactl search --json %.3f s, curl (same files) %.3f s, ratio %.1fx\n' "$RUNS" "$best_ours" \
  "$best_curl" "$(awk -v a="$best_ours" -v b="$best_curl" 'BEGIN { print a / b }')"
printf 'best of %d: curl+osslsigncode verify+cabextract (same download, check and unpacking) %.3f s, ratio %.1fx\n' \
  "$RUNS" "$best_peer" "$(awk -v a="$best_ours" -v b="$best_peer" 'BEGIN { print a / b }')"
