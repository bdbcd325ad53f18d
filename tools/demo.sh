#!/usr/bin/env bash
# The demo: a local FTP server (pyftpdlib) with generated year data and monthly workbooks, a
# SOCKS5 proxy (microsocks), a second FTP server that requires explicit TLS with a certificate made
# here from a local CA (trusted through SSL_CERT_FILE) and a third one that sends about 100 kB/s,
# all on 127.0.0.1, and a working folder whose profile file names a passive, an active, a SOCKS5, a
# TLS, a slow and an old connection. Starts kelmora there and stops the servers when it exits.
#
# The profile file is written only when the working folder has none, so connections added or
# edited in the program survive the next demo start; the ports chosen at the first start are kept
# in demo-work/.demo-ports and used again.
#   tools/demo.sh [path/to/kelmora]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
program="$(realpath "${1:-$root/build/kelmora}")"
python=/usr/bin/python3
# KELMORA_DEMO_DIR: the working folder (default demo-work/ beside the sources); the servers' files
# and certificates go beside it.
work="$(realpath -m "${KELMORA_DEMO_DIR:-$root/demo-work}")"
serverRoot="$work.server"
certs="$work.certs"
gendata="$(dirname "$program")/tools/kelmora-gendata"

freePort() {
  "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

portFree() {
  # As the servers bind: a port whose last connections linger in TIME_WAIT is free for them.
  "$python" -c 'import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))' "$1" 2>/dev/null
}

rm -rf "$serverRoot"
mkdir -p "$work" "$serverRoot"

# The ports of the first start, kept so that the kept profile file still names the servers.
portsFile="$work/.demo-ports"
if [ -f "$work/Kelmora.ini" ] && [ -f "$portsFile" ]; then
  read -r ftpPort tlsPort socksPort slowPort <"$portsFile"
  for p in "$ftpPort" "$tlsPort" "$socksPort" "$slowPort"; do
    portFree "$p" || {
      echo "port $p of the demo is in use by another program;" \
        "remove $work/Kelmora.ini and $portsFile to start the demo on new ports" >&2
      exit 1
    }
  done
  writeProfiles=0
else
  if [ -f "$work/Kelmora.ini" ]; then
    # A profile file from a demo that did not keep its ports: its servers cannot be found again.
    mv "$work/Kelmora.ini" "$work/Kelmora.ini.old"
    echo "the earlier profile file is kept as $work/Kelmora.ini.old" >&2
  fi
  ftpPort="$(freePort)" tlsPort="$(freePort)" socksPort="$(freePort)" slowPort="$(freePort)"
  writeProfiles=1
fi
"$python" "$root/tools/demo-data.py" --root "$serverRoot" --gendata "$gendata"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

# startServer PORT [serve.py options]: starts an FTP server on the demo data on PORT.
startServer() {
  local want="$1" portFile port
  shift
  portFile="$(mktemp)"
  "$python" "$root/tests/fixtures/ftp/serve.py" --root "$serverRoot" --user demo:demo \
    --port "$want" "$@" >"$portFile" &
  pids+=($!)
  for _ in $(seq 100); do
    grep -q '^PORT ' "$portFile" && break
    sleep 0.1
  done
  port="$(sed -n 's/^PORT //p' "$portFile")"
  rm -f "$portFile"
  [ -n "$port" ] || { echo "a demo FTP server did not start on port $want" >&2; exit 1; }
}

startServer "$ftpPort"
# About 100 kB/s: long enough to watch the progress, the speed and "Отказ".
startServer "$slowPort" --throttle 100000

# A fresh CA and server certificate for 127.0.0.1 at each start; the program trusts the CA
# through SSL_CERT_FILE, next to the system's store.
rm -rf "$certs"
"$root/tests/fixtures/ftp/make-certs.sh" "$certs"
startServer "$tlsPort" --tls-cert "$certs/server.pem"
export SSL_CERT_FILE="$certs/ca.pem"

microsocks -i 127.0.0.1 -p "$socksPort" >/dev/null 2>&1 &
pids+=($!)

host="127.0.0.1:$ftpPort"
# Profile lines: name^host[:port]^user^(password)^directory^suffix or file^type^passive^socks^proxy
# and, for the TLS connection, ^tls
if ((writeProfiles)); then
  "$python" "$root/tools/demo-profiles.py" --out "$work/Kelmora.ini" \
  --profile "Демо пасивна^$host^demo^^/new^net^Нова^1^0^^" --password demo \
  --profile "Демо активна^$host^demo^^/new^net^Нова^0^0^^" --password demo \
  --profile "Демо през SOCKS5^$host^demo^^/new^net^Нова^0^1^127.0.0.1:$socksPort^" --password demo \
  --profile "Демо TLS^127.0.0.1:$tlsPort^demo^^/new^net^Нова^1^0^^1^" --password demo \
  --profile "Демо бавна^127.0.0.1:$slowPort^demo^^/new^net^Нова^1^0^^" --password demo \
  --profile "Демо стара^$host^demo^^/old^faults.xls^Стара^1^0^^" --password demo
  echo "$ftpPort $tlsPort $socksPort $slowPort" >"$portsFile"
fi

echo "FTP server on $host, TLS FTP server on 127.0.0.1:$tlsPort (CA $SSL_CERT_FILE)," \
  "slow FTP server on 127.0.0.1:$slowPort, SOCKS5 proxy on 127.0.0.1:$socksPort;" \
  "working folder $work"
cd "$work"
"$program"
