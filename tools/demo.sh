#!/usr/bin/env bash
# The demo: a local FTP server (pyftpdlib) with generated year data and monthly workbooks, a
# SOCKS5 proxy (microsocks), both on 127.0.0.1 on free ports, and a working folder whose profile
# file names a passive, an active, a SOCKS5 and an old connection. Starts kelmora there and stops
# the servers when it exits.
#   tools/demo.sh [path/to/kelmora]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
program="$(realpath "${1:-$root/build/kelmora}")"
python=/usr/bin/python3
work="$root/demo-work"
serverRoot="$root/demo-work.server"
gendata="$(dirname "$program")/tools/kelmora-gendata"

freePort() {
  "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

rm -rf "$serverRoot"
mkdir -p "$work" "$serverRoot"
"$python" "$root/tools/demo-data.py" --root "$serverRoot" --gendata "$gendata"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

portFile="$(mktemp)"
"$python" "$root/tests/fixtures/ftp/serve.py" --root "$serverRoot" --user demo:demo >"$portFile" &
pids+=($!)
for _ in $(seq 100); do
  grep -q '^PORT ' "$portFile" && break
  sleep 0.1
done
ftpPort="$(sed -n 's/^PORT //p' "$portFile")"
rm -f "$portFile"
[ -n "$ftpPort" ] || { echo "the demo FTP server did not start" >&2; exit 1; }

socksPort="$(freePort)"
microsocks -i 127.0.0.1 -p "$socksPort" >/dev/null 2>&1 &
pids+=($!)

host="127.0.0.1:$ftpPort"
# Profile lines: name^host[:port]^user^(password)^directory^suffix or file^type^passive^socks^proxy
"$python" "$root/tools/demo-profiles.py" --out "$work/Kelmora.ini" \
  --profile "Демо пасивна^$host^demo^^/new^net^Нова^1^0^^" --password demo \
  --profile "Демо активна^$host^demo^^/new^net^Нова^0^0^^" --password demo \
  --profile "Демо през SOCKS5^$host^demo^^/new^net^Нова^0^1^127.0.0.1:$socksPort^" --password demo \
  --profile "Демо стара^$host^demo^^/old^faults.xls^Стара^1^0^^" --password demo

echo "FTP server on $host, SOCKS5 proxy on 127.0.0.1:$socksPort; working folder $work"
cd "$work"
"$program"
