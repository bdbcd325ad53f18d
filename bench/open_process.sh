#!/usr/bin/env bash
# Open of a year through the real program under a window manager, beside the shell pipeline a user
# could run instead, in the same run against the same loopback FTP server (pyftpdlib):
#   program: kelmora started in a fresh working folder with an empty cache, Ctrl+O pressed
#            (xdotool), until the support log says the grid was painted listing the year's month
#            ("grid painted, listing"; the fetch's own "fetch ended" line must say it succeeded);
#   peer:    curl -s -o the archive, unzip -p | wc -l.
# Also the program's peak resident memory (VmHWM) after the Open beside its resident memory
# before it and the inflated year's size. Prints a table, best of the rounds for the times and the
# largest peak.
#
# Usage: tests/support/run-with-wm.sh bench/open_process.sh BUILD_DIR [ROUNDS] [RECORDS...]
# BUILD_DIR holds kelmora and tools/kelmora-gendata (a Release build for figures). Defaults: 3
# rounds of 100000 and 1000000 records. Needs xdotool, zip, unzip, curl, python3 and pyftpdlib
# (tools/install-deps.sh). KELMORA_BENCH_LOG_RULES replaces the program's logging rules
# ('kelmora.*.info=true' for every step); KELMORA_BENCH_KEEP_LOG=FILE keeps the last run's log.
set -u

build=${1:?usage: open_process.sh BUILD_DIR [ROUNDS] [RECORDS...]}
rounds=${2:-3}
shift $(($# >= 2 ? 2 : 1))
sizes=("$@")
[[ ${#sizes[@]} -gt 0 ]] || sizes=(100000 1000000)
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)
binary=$build/kelmora
gendata=$build/tools/kelmora-gendata
fixtures=$here/tests/fixtures/ftp
python=${KELMORA_PYTHON:-/usr/bin/python3}
[[ -x $binary && -x $gendata ]] || { echo "no kelmora or kelmora-gendata in $build" >&2; exit 1; }
[[ -n ${DISPLAY:-} ]] || { echo "needs a display: run it under tests/support/run-with-wm.sh" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelmora-open-bench.XXXXXX") || exit 1
server_pid=
program_pid=
cleanup() {
  [[ -n $program_pid ]] && kill -9 "$program_pid" 2>/dev/null
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

now_ms() { echo $(($(date +%s%N) / 1000000)); }
wait_for() {
  local deadline=$(($(date +%s) + $2))
  until eval "$1"; do
    (($(date +%s) < deadline)) || return 1
    sleep 0.01
  done
}
status_kib() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status"; }

year=$(date +%Y)
archive=${year}net.dat.zip
member=${year}net.dat
mkdir -p "$scratch/server/new"
coproc SERVER { exec "$python" "$fixtures/serve.py" --root "$scratch/server" --user demo:secret 2>/dev/null; }
server_pid=$SERVER_PID
read -r -t 30 line <&"${SERVER[0]}"
[[ $line == PORT\ * ]] || { echo "the FTP server did not start" >&2; exit 1; }
port=${line#PORT }

# The peer: prints "<ms> <lines>".
peer_once() {
  local start lines
  start=$(now_ms)
  curl -s -o "$scratch/peer.zip" "ftp://demo:secret@127.0.0.1:$port/new/$archive" || return 1
  lines=$(unzip -p "$scratch/peer.zip" | wc -l)
  echo "$(($(now_ms) - start)) $lines"
  rm -f "$scratch/peer.zip"
}

# One Open in the program: prints "<ms> <rss before KiB> <peak KiB>".
program_once() {
  local work=$scratch/work-$RANDOM$RANDOM log
  mkdir -p "$work" "$work-runtime" "$work-cache"
  chmod 700 "$work-runtime"
  log=$work-log
  "$python" "$here/tools/demo-profiles.py" --out "$work/Kelmora.ini" \
    --profile "Bench^127.0.0.1:$port^demo^^/new^net^Нова^1^0^^" --password secret || return 1
  (cd "$work" && XDG_CACHE_HOME=$work-cache XDG_RUNTIME_DIR=$work-runtime \
    QT_LOGGING_RULES=${KELMORA_BENCH_LOG_RULES:-kelmora.ftp.info=true;kelmora.grid.info=true} \
    QT_MESSAGE_PATTERN='%{time yyyy-MM-dd hh:mm:ss.zzz} %{message}' \
    exec "$binary" >/dev/null 2>"$log") &
  program_pid=$!
  local window=
  wait_for 'window=$(xdotool search --onlyvisible --pid $program_pid --name . 2>/dev/null | head -n1); [[ -n $window ]]' 30 ||
    { echo "no window" >&2; return 1; }
  xdotool windowactivate --sync "$window"
  sleep 0.3
  local before start ended stamp
  before=$(status_kib "$program_pid" VmRSS)
  start=$(now_ms)
  xdotool key ctrl+o
  wait_for 'grep -q "fetch ended after" "$log"' 120 || { echo "the Open did not end" >&2; return 1; }
  grep -m1 "fetch ended after" "$log" | grep -q "stage 0 code" || { grep "fetch ended" "$log" >&2; return 1; }
  wait_for 'grep -q "grid painted, listing" "$log"' 30 || { echo "the grid listed nothing" >&2; return 1; }
  stamp=$(grep -m1 "grid painted, listing" "$log" | cut -c1-23)
  ended=$(($(date -d "$stamp" +%s%N) / 1000000))
  # The cache is written behind the hand-over: the peak is read once the worker is done.
  wait_for 'grep -q "worker done after" "$log"' 60
  echo "$((ended - start)) $before $(status_kib "$program_pid" VmHWM)"
  kill -9 "$program_pid" 2>/dev/null
  wait "$program_pid" 2>/dev/null
  program_pid=
  [[ -n ${KELMORA_BENCH_KEEP_LOG:-} ]] && cp "$log" "$KELMORA_BENCH_KEEP_LOG"
  rm -rf "$work" "$work-runtime" "$work-cache" "$log"
}

echo "| records | program: Ctrl+O to the grid painted with the month (best) | peer curl -o + unzip -p \| wc -l (best) | ratio | program: resident before the Open | peak (VmHWM) | growth | inflated year | growth / year |"
echo "|---|---|---|---|---|---|---|---|---|"
for records in "${sizes[@]}"; do
  "$gendata" --year "$year" --records "$records" --out "$scratch/$member" >/dev/null 2>&1 || exit 1
  year_bytes=$(stat -c %s "$scratch/$member")
  rm -f "$scratch/server/new/$archive"
  (cd "$scratch" && zip -q -j "server/new/$archive" "$member") || exit 1
  rm -f "$scratch/$member"
  best_program=999999 best_peer=999999 peak=0 rss=0 lines=0
  for ((i = 0; i < rounds; i++)); do
    read -r ms lines < <(peer_once) || exit 1
    ((ms < best_peer)) && best_peer=$ms
    read -r ms before hwm < <(program_once) || exit 1
    echo "$records records, round $((i + 1)): program $ms ms (RSS before $before KiB, peak $hwm KiB)" >&2
    ((ms < best_program)) && best_program=$ms
    ((hwm > peak)) && peak=$hwm rss=$before
  done
  printf '| %s | %.3f s | %.3f s (%s lines) | %.2f × | %.1f MiB | %.1f MiB | %.1f MiB | %.1f MiB | %.2f × |\n' \
    "$records" "$(echo "$best_program / 1000" | bc -l)" "$(echo "$best_peer / 1000" | bc -l)" \
    "$lines" "$(echo "$best_program / $best_peer" | bc -l)" "$(echo "$rss / 1024" | bc -l)" \
    "$(echo "$peak / 1024" | bc -l)" "$(echo "($peak - $rss) / 1024" | bc -l)" \
    "$(echo "$year_bytes / 1048576" | bc -l)" "$(echo "($peak - $rss) * 1024 / $year_bytes" | bc -l)"
done
