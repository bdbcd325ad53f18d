#!/usr/bin/env bash
# Installs what is needed, builds with AddressSanitizer and UndefinedBehaviorSanitizer, and runs
# every test in the users' locale (bg_BG.UTF-8; tests registered for it run under C as well).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
# The sources are formatted as .clang-format asks.
tools/check-format.sh
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELMORA_SANITIZE=ON -DKELMORA_TESTS=ON \
  -DKELMORA_BENCH=ON
cmake --build build-test -j2
cd build-test
unset LC_ALL LC_NUMERIC LC_COLLATE LC_CTYPE LANGUAGE
export LANG=bg_BG.UTF-8
ctest --output-on-failure -j2 "$@"
