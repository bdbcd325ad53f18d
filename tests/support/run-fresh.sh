#!/usr/bin/env bash
# Runs a test in emptied scratch folders: what an earlier run left in the test's own HOME, XDG
# config, data and runtime folders (a remembered window size, a changed settings password) must
# not reach this run. Usage: run-fresh.sh COMMAND [ARGS...]
# Only KELMORA_SCRATCH is emptied, and only when it is a test's scratch folder ("*.home", as
# cmake/KelmoraTest.cmake makes it); the command's exit status is the script's.
set -eu
case "${KELMORA_SCRATCH:-}" in
  */*.home)
    rm -rf "$KELMORA_SCRATCH"
    mkdir -p "$KELMORA_SCRATCH/config" "$KELMORA_SCRATCH/data" "$KELMORA_SCRATCH/runtime"
    ;;
  *)
    echo "run-fresh.sh: KELMORA_SCRATCH is not a test's scratch folder: '${KELMORA_SCRATCH:-}'" >&2
    exit 2
    ;;
esac
exec "$@"
