#!/usr/bin/env bash
# Runs every benchmark once on a small size, so that a change that breaks one shows at once. The
# figures of such a run mean nothing; a benchmark that fails, hangs or crashes fails the run.
#   bench/run-small.sh BUILD_DIR [NAME...]
# BUILD_DIR is a Release build configured with -DKELMORA_BENCH=ON and its target "benches" built.
# With names (bench_sort, cli_export, open_process, ...) only those run. Every bench_* program of
# the build must have its small command below: a new benchmark without one fails the run.
set -uo pipefail
build=$(cd "$1" && pwd)
shift
src=$(cd "$(dirname "$0")/.." && pwd)
export QT_QPA_PLATFORM=offscreen
# Each benchmark ends within this many seconds or counts as failed.
limit=${KELMORA_BENCH_SMALL_LIMIT:-600}

# Name, then the command's arguments. bench_cli_export_peer runs inside cli_export.
declare -A small=(
  [bench_cache_open]="2000 --rounds=1 --delay=5"
  [bench_download]="5"
  [bench_download_tls]="5 --tls"
  [bench_download_open]="2000 --rounds=1"
  [bench_export]="2000 --openpyxl=500 --repeat=1"
  [bench_export_window]="2000"
  [bench_filter]="20000"
  [bench_follow_refresh]="20000 --rounds=1"
  [bench_load_memory]="20000"
  [bench_long_field]="5"
  [bench_overview]="20000 1"
  [bench_records]="20000"
  [bench_sort]="--benchmark_filter=/100000\$ --benchmark_min_time=0.01"
  [bench_sort_window]="20000"
  [bench_stream_year]="2000 --rounds=1"
  [bench_unzip]="20000"
  [bench_year_changes]="20000 1"
  [cli_export]="2000 2"
  [open_process]="1 2000"
)
program() {
  case $1 in
    bench_download_tls) echo "$build/bench/bench_download" ;;
    cli_export) echo "$src/bench/cli_export.sh" ;;
    open_process) echo "$src/tests/support/run-with-wm.sh" ;;
    *) echo "$build/bench/$1" ;;
  esac
}

passed=0
failed=0
failures=()
for exe in "$build"/bench/bench_*; do
  name=$(basename "$exe")
  [[ -x $exe && -f $exe && $name != bench_cli_export_peer ]] || continue
  if [[ -z ${small[$name]+set} ]]; then
    echo "bench/run-small.sh: no small command for $name" >&2
    failed=$((failed + 1))
    failures+=("$name (no small command)")
  fi
done

names=("$@")
[[ ${#names[@]} -gt 0 ]] || mapfile -t names < <(printf '%s\n' "${!small[@]}" | sort)
for name in "${names[@]}"; do
  exe=$(program "$name")
  read -r -a args <<<"${small[$name]}"
  [[ $name == cli_export ]] && args=("$build" "${args[@]}")
  [[ $name == open_process ]] && args=("$src/bench/open_process.sh" "$build" "${args[@]}")
  echo "=== $name ${args[*]}"
  start=$(date +%s)
  timeout --kill-after=10 "$limit" "$exe" "${args[@]}" </dev/null
  status=$?
  echo "=== $name: exit $status after $(($(date +%s) - start)) s"
  if [[ $status -eq 0 ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    failures+=("$name (exit $status)")
  fi
done

for f in "${failures[@]}"; do
  echo "benchmark failed: $f" >&2
done
echo "benchmarks: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
