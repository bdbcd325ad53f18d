#!/usr/bin/env bash
# Fuzzes one target for a while: fuzz/run.sh <yearfile|profiles|unzip> [seconds, default 600]
# Needs the clang build (see fuzz/README.md) in build-fuzz/, or in $KELMORA_FUZZ_BUILD.
# New inputs go to <build>/fuzz-work/<target>/, findings to <build>/fuzz-findings/; the committed
# corpus is read, never written.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?target: yearfile, profiles or unzip}
seconds=${2:-600}
# Absolute paths: the unzip target works in a scratch folder of its own.
build=$(realpath "${KELMORA_FUZZ_BUILD:-build-fuzz}")
corpus=$(realpath "fuzz/corpus/$target")
work=$build/fuzz-work/$target
findings=$build/fuzz-findings
mkdir -p "$work" "$findings"
dict=()
[[ -f fuzz/$target.dict ]] && dict=(-dict="$(realpath "fuzz/$target.dict")")
cd "$build"
exec nice -n 19 "./fuzz/fuzz_$target" -jobs=1 -workers=1 -max_total_time="$seconds" \
  -max_len=65536 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 "${dict[@]}" \
  -artifact_prefix="$findings/$target-" "$work" "$corpus"
