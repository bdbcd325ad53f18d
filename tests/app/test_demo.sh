#!/usr/bin/env bash
# The demo script keeps a profile file the user changed, names the slow connection, and reaches
# the same servers again on its second start. A stand-in program records what the demo gave it
# and fetches the slow connection's directory listing over FTP.
set -euo pipefail
source_dir="$1"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin"
cat >"$scratch/bin/kelmora" <<'STUB'
#!/usr/bin/env bash
set -euo pipefail
cp Kelmora.ini "$KELMORA_DEMO_TEST_OUT"
# The slow server's port, from the profile line named "Демо бавна".
port="$(iconv -f cp1251 -t utf-8 Kelmora.ini | sed -n 's/^Демо бавна^127\.0\.0\.1:\([0-9]*\)^.*/\1/p')"
curl -s --max-time 10 --user demo:demo "ftp://127.0.0.1:$port/new/" >"$KELMORA_DEMO_TEST_OUT.list"
STUB
chmod +x "$scratch/bin/kelmora"
export KELMORA_DEMO_DIR="$scratch/work"
fail() { echo "FAIL: $*" >&2; exit 1; }

KELMORA_DEMO_TEST_OUT="$scratch/first.ini" "$source_dir/tools/demo.sh" "$scratch/bin/kelmora" >/dev/null
iconv -f cp1251 -t utf-8 "$scratch/first.ini" | grep -q '^Демо бавна^' || fail "no slow connection"
grep -q 'net.dat.zip' "$scratch/first.ini.list" || fail "the slow server did not list the year files"

# A connection the user added survives the next start, byte for byte.
printf 'Mine^127.0.0.1:1^u^^/d^net^x^1^0^^\r\n' >>"$scratch/work/Kelmora.ini"
cp "$scratch/work/Kelmora.ini" "$scratch/edited.ini"
KELMORA_DEMO_TEST_OUT="$scratch/second.ini" "$source_dir/tools/demo.sh" "$scratch/bin/kelmora" >/dev/null
cmp -s "$scratch/edited.ini" "$scratch/second.ini" || fail "the profile file was rewritten"
# The kept profile file still reaches the servers of this start.
grep -q 'net.dat.zip' "$scratch/second.ini.list" || fail "the second start's servers are not where the profile file says"
echo "1 passed, 0 failed"
