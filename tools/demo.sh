#!/usr/bin/env bash
# Starts kelmora in a demo working folder with generated profiles.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
program="$(realpath "${1:-$root/build/kelmora}")"
work="$root/demo-work"
mkdir -p "$work"
cd "$work"
# Profile lines: name^host[:port]^user^password (scrambled)^directory^suffix or file^type^passive^socks^proxy^
printf '%s\r\n' \
  'Демо нова^127.0.0.1:2121^demo^^/^net^Нова^1^0^^' \
  'Демо стара^127.0.0.1:2121^demo^^/old^faults.xls^Стара^1^0^^' \
  | iconv -f UTF-8 -t WINDOWS-1251 > Kelmora.ini
exec "$program"
