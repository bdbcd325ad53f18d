#!/usr/bin/env bash
# Installs what is needed, builds the program and starts it on the demo working folder.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELMORA_TESTS=OFF
cmake --build build -j2
exec tools/demo.sh build/kelmora
