#!/usr/bin/env bash
# What a PAC engine adds to a search: the proxy for each download address of
# a search (the key table and one file per key; ROUNDS addresses) through
# veska-proxy-resolver (libproxy, GNOME's settings, the JavaScriptCore
# plug-in) and through libpacparser1 answering the same PAC script. Prints
# wall time and peak memory of each engine's process and their ratios; the
# tool's own process loads neither (the resolver is a child).
#   bench/proxy_pac/run.sh BUILD_DIR [ROUNDS]
set -euo pipefail
BUILD=$(cd "$1" && pwd)
ROUNDS=${2:-200}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/proxy.pac" <<'PAC'
function FindProxyForURL(url, host) {
  if (isPlainHostName(host) || dnsDomainIs(host, ".corp.example")) return "DIRECT";
  if (shExpMatch(url, "https://*.example.com/*")) return "PROXY 127.0.0.1:3128; PROXY 127.0.0.1:3129; DIRECT";
  return "PROXY 127.0.0.1:3128";
}
PAC
python3 -m http.server 0 --bind 127.0.0.1 --directory "$work" >"$work/http.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; rm -rf "$work"' EXIT
port=""
for _ in $(seq 100); do
  port=$(grep -o 'port [0-9]*' "$work/http.log" | head -1 | cut -d' ' -f2 || true)
  [ -n "$port" ] && break
  sleep 0.1
done
mkdir -p "$work/keys" "$work/config/dconf" "$work/run"
chmod 700 "$work/run"
printf "[system/proxy]\nmode='auto'\nautoconfig-url='http://127.0.0.1:%s/proxy.pac'\nignore-hosts=@as []\n" "$port" >"$work/keys/proxy"
dconf compile "$work/config/dconf/user" "$work/keys"
for i in $(seq "$ROUNDS"); do echo "https://download$((i % 7)).example.com/download/tvupdate/nr_key$i.cab"; done >"$work/urls"

measure() {  # measure NAME COMMAND...: "seconds kilobytes"
  local name=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/$name.time" "$@" <"$work/urls" >"$work/$name.out"
  cat "$work/$name.time"
}
read -r lp_s lp_kb < <(measure libproxy env -u DBUS_SESSION_BUS_ADDRESS XDG_CONFIG_HOME="$work/config" \
  XDG_RUNTIME_DIR="$work/run" XDG_CURRENT_DESKTOP=GNOME "$BUILD/platform/proxy_resolver/veska-proxy-resolver")
read -r pp_s pp_kb < <(measure pacparser "$BUILD/bench/proxy_pac/pacparser_peer" "$work/proxy.pac")
echo "addresses: $ROUNDS"
echo "libproxy + webkit plug-in: ${lp_s}s, peak ${lp_kb} KiB   (first answer: $(head -1 "$work/libproxy.out"))"
echo "libpacparser1:             ${pp_s}s, peak ${pp_kb} KiB   (first answer: $(head -1 "$work/pacparser.out"))"
python3 -c "import sys; a,b,c,d=map(float,sys.argv[1:]); print(f'ratio libproxy/pacparser: time {a/max(b,0.01):.2f}, memory {c/max(d,1):.2f}')" \
  "$lp_s" "$pp_s" "$lp_kb" "$pp_kb"
