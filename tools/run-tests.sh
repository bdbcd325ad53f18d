#!/usr/bin/env bash
# Installs what is needed, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs
# every test in the users' locale (bg_BG.UTF-8; tests registered for it run under C as well).
# Then builds the benchmarks in a Release build of their own (build-bench) and runs each once on
# a small size (bench/run-small.sh), so that none can break unnoticed; a failed benchmark fails
# the run. KELMORA_SKIP_BENCH=1 leaves the benchmarks out (a quick local run).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
# The sources are formatted as .clang-format asks.
tools/check-format.sh
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELMORA_SANITIZE=ON -DKELMORA_TESTS=ON \
  -DKELMORA_BENCH=OFF
cmake --build build-test -j2
bench_status=0
if [[ ${KELMORA_SKIP_BENCH:-0} != 1 ]]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELMORA_BENCH=ON \
    -DKELMORA_TESTS=OFF -DKELMORA_SANITIZE=OFF
  cmake --build build-bench -j2 --target benches
  bench/run-small.sh build-bench || bench_status=$?
fi
cd build-test
unset LC_ALL LC_NUMERIC LC_COLLATE LC_CTYPE LANGUAGE
export LANG=bg_BG.UTF-8
test_status=0
ctest --output-on-failure -j2 "$@" || test_status=$?
if [[ $bench_status -ne 0 ]]; then
  echo "a benchmark failed on its small run (see bench/run-small.sh above)" >&2
  exit "$bench_status"
fi
exit "$test_status"
