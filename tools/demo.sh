#!/usr/bin/env bash
# The demo: a local FTP server (pyftpdlib) with generated year data and monthly workbooks, a
# SOCKS5 proxy (microsocks), both on 127.0.0.1 on free ports, a second FTP server that requires
# explicit TLS with a certificate made here from a local CA (trusted through SSL_CERT_FILE), and a
# working folder whose profile file names a passive, an active, a SOCKS5, a TLS and an old
# connection. Starts kelmora there and stops the servers when it exits.
#   tools/demo.sh [path/to/kelmora]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
program="$(realpath "${1:-$root/build/kelmora}")"
python=/usr/bin/python3
work="$root/demo-work"
serverRoot="$root/demo-work.server"
certs="$root/demo-work.certs"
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

# startServer VAR [serve.py options]: starts an FTP server on the demo data; its port goes to VAR.
startServer() {
  local var="$1" portFile port
  shift
  portFile="$(mktemp)"
  "$python" "$root/tests/fixtures/ftp/serve.py" --root "$serverRoot" --user demo:demo "$@" \
    >"$portFile" &
  pids+=($!)
  for _ in $(seq 100); do
    grep -q '^PORT ' "$portFile" && break
    sleep 0.1
  done
  port="$(sed -n 's/^PORT //p' "$portFile")"
  rm -f "$portFile"
  [ -n "$port" ] || { echo "a demo FTP server did not start" >&2; exit 1; }
  printf -v "$var" '%s' "$port"
}

startServer ftpPort

# A fresh CA and server certificate for 127.0.0.1 at each start; the program trusts the CA
# through SSL_CERT_FILE, next to the system's store.
rm -rf "$certs"
"$root/tests/fixtures/ftp/make-certs.sh" "$certs"
startServer tlsPort --tls-cert "$certs/server.pem"
export SSL_CERT_FILE="$certs/ca.pem"

socksPort="$(freePort)"
microsocks -i 127.0.0.1 -p "$socksPort" >/dev/null 2>&1 &
pids+=($!)

host="127.0.0.1:$ftpPort"
# Profile lines: name^host[:port]^user^(password)^directory^suffix or file^type^passive^socks^proxy
# and, for the TLS connection, ^tls
"$python" "$root/tools/demo-profiles.py" --out "$work/Kelmora.ini" \
  --profile "Демо пасивна^$host^demo^^/new^net^Нова^1^0^^" --password demo \
  --profile "Демо активна^$host^demo^^/new^net^Нова^0^0^^" --password demo \
  --profile "Демо през SOCKS5^$host^demo^^/new^net^Нова^0^1^127.0.0.1:$socksPort^" --password demo \
  --profile "Демо TLS^127.0.0.1:$tlsPort^demo^^/new^net^Нова^1^0^^1^" --password demo \
  --profile "Демо стара^$host^demo^^/old^faults.xls^Стара^1^0^^" --password demo

echo "FTP server on $host, TLS FTP server on 127.0.0.1:$tlsPort (CA $SSL_CERT_FILE)," \
  "SOCKS5 proxy on 127.0.0.1:$socksPort; working folder $work"
cd "$work"
"$program"
