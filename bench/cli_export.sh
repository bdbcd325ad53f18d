#!/usr/bin/env bash
# "kelmora export" of a cached year (the whole process: start, FTP check against a loopback
# server, the cached year loaded, the workbook written) against bench_cli_export_peer (the same
# year file loaded and the same cells written with bare libxlsxwriter), with hyperfine.
#   bench/cli_export.sh BUILD_DIR [RECORDS] [RUNS]
# BUILD_DIR is a Release build configured with -DKELMORA_BENCH=ON (kelmora, kelmora-gendata and
# bench_cli_export_peer built). Defaults: 100000 records, 10 runs.
set -euo pipefail
build=$(cd "$1" && pwd)
records=${2:-100000}
runs=${3:-10}
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
server=
cleanup() {
  [[ -n $server ]] && kill "$server" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

mkdir -p "$tmp/server/new" "$tmp/work" "$tmp/home"
"$build/tools/kelmora-gendata" --year 2026 --records "$records" --seed 5 --out "$tmp/2026net.dat"
(cd "$tmp" && zip -q server/new/2026net.dat.zip 2026net.dat)
/usr/bin/python3 "$src/tests/fixtures/ftp/serve.py" --root "$tmp/server" --user demo:secret >"$tmp/port" &
server=$!
for _ in $(seq 100); do
  grep -q '^PORT ' "$tmp/port" && break
  sleep 0.1
done
port=$(sed -n 's/^PORT //p' "$tmp/port")
/usr/bin/python3 "$src/tools/demo-profiles.py" --out "$tmp/work/Kelmora.ini" \
  --profile "bench^127.0.0.1:$port^demo^^/new^net^Нова^1^0^^" --password secret
export HOME=$tmp/home XDG_CACHE_HOME=$tmp/home/.cache XDG_CONFIG_HOME=$tmp/home/.config
unset DISPLAY WAYLAND_DISPLAY
cd "$tmp/work"
# The first export downloads the year into the cache; the measured ones find it unchanged.
"$build/kelmora" export --connection bench --year 2026 --output first.xlsx 2>/dev/null

hyperfine -N --warmup 1 --runs "$runs" --export-json "$tmp/result.json" \
  -n "kelmora export, cached year of $records records" \
  "$build/kelmora export --connection bench --year 2026 --output out.xlsx --force" \
  -n "load + bare libxlsxwriter (bench_cli_export_peer)" \
  "$build/bench/bench_cli_export_peer $tmp/2026net.dat bare.xlsx"
/usr/bin/python3 - "$tmp/result.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
ours, peer = r[0]["mean"], r[1]["mean"]
print("| measure | value |\n|---|---|")
print("| kelmora export, mean (s) | %.3f ± %.3f |" % (ours, r[0]["stddev"]))
print("| load + bare libxlsxwriter, mean (s) | %.3f ± %.3f |" % (peer, r[1]["stddev"]))
print("| kelmora export / peer | %.2f (budget ≤ 1.3) |" % (ours / peer))
cpu = [x["user"] + x["system"] for x in r]
print("| CPU (user + system) kelmora export / peer (s) | %.3f / %.3f = %.2f |"
      % (cpu[0], cpu[1], cpu[0] / cpu[1]))
PY
