#!/usr/bin/env bash
# Close to exit of the real program under a window manager: how long the process lives after the
# close of its window is confirmed while an archive bomb is being unpacked, beside the same close
# of an idle window. Prints a table: runs, median and slowest, in milliseconds.
#
# Usage: tests/support/run-with-wm.sh bench/close_exit.sh BUILD_DIR [RUNS]
# BUILD_DIR holds the kelmora binary (a Release build for figures; a sanitizer build is slower to
# exit). Needs xdotool, python3 and pyftpdlib (tools/install-deps.sh).
set -u

build=${1:?usage: close_exit.sh BUILD_DIR [RUNS]}
runs=${2:-10}
here=$(cd "$(dirname "$0")/.." && pwd)
binary=$(cd "$build" && pwd)/kelmora
fixtures=$here/tests/fixtures/ftp
# The Python that has pyftpdlib (the Debian package).
python=${KELMORA_PYTHON:-/usr/bin/python3}
[[ -x $binary ]] || { echo "no kelmora in $build" >&2; exit 1; }
[[ -n ${DISPLAY:-} ]] || { echo "needs a display: run it under tests/support/run-with-wm.sh" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelmora-close-bench.XXXXXX") || exit 1
server_pid=
program_pid=
cleanup() {
  [[ -n $program_pid ]] && kill -9 "$program_pid" 2>/dev/null
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Waits up to $2 seconds for the command $1 to succeed.
wait_for() {
  local deadline=$(($(date +%s) + $2))
  until eval "$1"; do
    (($(date +%s) < deadline)) || return 1
    sleep 0.02
  done
}

# The bomb: 3000 MiB of zeros under the year's name, past the 2 GiB unpacking cap.
year=$(date +%Y)
archive=${year}net.dat.zip
member=${year}net.dat
mkdir -p "$scratch/server"
"$python" "$fixtures/zipbomb.py" "$scratch/server/$archive" "$member" 3000 || exit 1
coproc SERVER { exec "$python" "$fixtures/serve.py" --root "$scratch/server" --user demo:secret 2>/dev/null; }
server_pid=$SERVER_PID
read -r -t 30 line <&"${SERVER[0]}"
[[ $line == PORT\ * ]] || { echo "the FTP server did not start" >&2; exit 1; }
port=${line#PORT }

# One run: starts the program in a fresh working folder, optionally opens the bomb and waits for
# its unpacking, closes the window with Alt+F4 (confirming the question when one comes) and
# prints the milliseconds from the close (or its confirmation) to the process's end.
run_once() {
  local unpack=$1 work=$scratch/work-$RANDOM$RANDOM
  mkdir -p "$work" "$work-runtime"
  chmod 700 "$work-runtime"
  "$python" "$here/tools/demo-profiles.py" --out "$work/Kelmora.ini" \
    --profile "Бомба^127.0.0.1:$port^demo^^/^net^Нова^1^0^^" --password secret || return 1
  (cd "$work" && XDG_CACHE_HOME=$work-cache XDG_RUNTIME_DIR=$work-runtime \
    ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0 exec "$binary" >/dev/null 2>&1) &
  program_pid=$!
  local window=
  wait_for 'window=$(xdotool search --onlyvisible --pid $program_pid --name . 2>/dev/null | head -n1); [[ -n $window ]]' 30 ||
    { echo "no window" >&2; return 1; }
  xdotool windowactivate --sync "$window"
  if ((unpack)); then
    # "Отвори" sits at 455,25 (75×24) in the client area.
    xdotool mousemove --window "$window" 492 37 click 1
    wait_for '[[ -n $(find "$work-cache" -name "*$member" -size +0 2>/dev/null) ]]' 60 ||
      { echo "the unpacking did not start" >&2; return 1; }
    xdotool windowactivate --sync "$window" key alt+F4
    local box=
    wait_for 'box=$(xdotool search --onlyvisible --pid $program_pid --name . 2>/dev/null | grep -vx "$window" | head -n1); [[ -n $box ]]' 10 ||
      { echo "no question" >&2; return 1; }
    # "Не" has the focus; Tab moves it to "Да".
    xdotool windowactivate --sync "$box" key Tab space
  else
    xdotool windowactivate --sync "$window" key alt+F4
  fi
  local start
  start=$(now_ms)
  wait "$program_pid"
  echo $(($(now_ms) - start))
  program_pid=
  rm -rf "$work" "$work-cache" "$work-runtime"
}

# "median slowest" of the numbers on standard input.
summary() {
  sort -n | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%9.0f %9.0f", m, v[NR] }'
}

idle=() unpacking=()
for ((i = 0; i < runs; i++)); do
  t=$(run_once 0) || exit 1
  idle+=("$t")
  t=$(run_once 1) || exit 1
  unpacking+=("$t")
done

printf '| %-46s | %4s | %9s | %9s |\n' "close confirmed to process gone" runs "median ms" "max ms"
printf '|%s|%s|%s|%s|\n' "------------------------------------------------" ------ ----------- -----------
read -r m x < <(printf '%s\n' "${unpacking[@]}" | summary)
printf '| %-46s | %4d | %9s | %9s |\n' "during unpacking of a 3000 MiB bomb" "$runs" "$m" "$x"
read -r m x < <(printf '%s\n' "${idle[@]}" | summary)
printf '| %-46s | %4d | %9s | %9s |\n' "idle window (peer)" "$runs" "$m" "$x"
echo "unpacking runs: ${unpacking[*]}"
echo "idle runs:      ${idle[*]}"
