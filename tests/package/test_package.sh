#!/bin/bash
# Package test: test_package.sh <build dir> <scratch dir>
# Makes the .deb from the build tree, unpacks it with dpkg -x, checks its files and dependencies,
# checks it as Debian would (lintian, appstreamcli), and starts the unpacked program on the
# offscreen platform: from the menu launcher (first start creates the per-user working folder and
# takes the administrator's defaults) and from a shell (keeps its folder). Exit 77 = skipped.
set -euo pipefail
build=$1
scratch=$2
source_dir="$(cd "$(dirname "$0")/../.." && pwd)"

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }

[[ -f $build/CPackConfig.cmake ]] || skip "packaging is not configured in $build"
command -v dpkg-deb >/dev/null || skip "dpkg-deb is missing"
[[ -x $build/kelmora ]] || fail "kelmora is not built in $build"

rm -rf "$scratch"
mkdir -p "$scratch"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

echo "== package"
cpack --config "$build/CPackConfig.cmake" -B "$scratch/pkg" -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip \
  >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log"; fail "cpack failed"; }
shopt -s nullglob
debs=("$scratch"/pkg/*.deb)
shopt -u nullglob
((${#debs[@]} == 1)) || fail "expected one .deb, found ${#debs[@]}"
deb=${debs[0]}
[[ $(dpkg-deb -f "$deb" Package) == kelmora ]] || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[[ $maintainer =~ ^[^\<\>]+\ \<[^@\ ]+@[^@\ ]+\.[a-z]+\>$ && $maintainer != *localhost* ]] ||
  fail "Maintainer is not a name with an address: $maintainer"

echo "== lintian"
command -v lintian >/dev/null || fail "lintian is not installed (tools/install-deps.sh)"
# Errors fail; the warnings left are printed for the log. A test build links the sanitizer
# runtimes and is built without hardening flags: those tags are about the build, not the package.
lintian --allow-root --tag-display-limit 0 --fail-on error "$deb" >"$scratch/lintian.log" 2>&1 ||
  { cat "$scratch/lintian.log"; fail "lintian reports errors"; }
cat "$scratch/lintian.log"

echo "== unpack"
root=$scratch/root
dpkg -x "$deb" "$root"
bin=$root/usr/bin/kelmora
launcher=$root/usr/bin/kelmora-launcher
desktop=$root/usr/share/applications/kelmora.desktop
[[ -x $bin ]] || fail "no executable usr/bin/kelmora"
[[ -x $launcher ]] || fail "no executable usr/bin/kelmora-launcher"
[[ -f $desktop ]] || fail "no menu entry usr/share/applications/kelmora.desktop"
doc=$root/usr/share/doc/kelmora
[[ -f $doc/copyright ]] || fail "no usr/share/doc/kelmora/copyright"
head -1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not machine-readable"
gzip -t "$doc/changelog.Debian.gz" 2>/dev/null || fail "no usr/share/doc/kelmora/changelog.Debian.gz"
[[ $(zcat "$doc/changelog.Debian.gz" | head -1) == "kelmora ($(dpkg-deb -f "$deb" Version)) "* ]] ||
  fail "the changelog's first entry is not this version"
[[ -f $doc/USER_GUIDE.md ]] || fail "no user guide in usr/share/doc/kelmora"
# The installed guide tells what a new user and an administrator need.
for text in 'kqv4817' 'Смяна на паролата' '/etc/xdg/kelmora/Kelmora.ini' "QT_LOGGING_RULES='kelmora.*=true'"; do
  grep -qF -- "$text" "$doc/USER_GUIDE.md" || fail "the installed guide does not mention $text"
done
# The monthly report of the command line: the timer examples, documented in the guide and the page.
for unit in kelmora-report.service kelmora-report.timer; do
  [[ -f $doc/examples/$unit ]] || fail "no example $unit in usr/share/doc/kelmora/examples"
done
grep -qF 'kelmora export --connection' "$doc/USER_GUIDE.md" || fail "the guide does not show kelmora export"
zcat "$root/usr/share/man/man1/kelmora.1.gz" | grep -qF 'kelmora\-report.timer' ||
  fail "the manual page does not show the report timer"
# The installed program answers --version without a display, with the package's version.
version=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$bin" --version) ||
  fail "kelmora --version failed"
[[ $version == "kelmora $(dpkg-deb -f "$deb" Version | cut -d- -f1)" ]] ||
  fail "kelmora --version says '$version'"
for page in kelmora kelmora-launcher; do
  man=$root/usr/share/man/man1/$page.1.gz
  [[ -e $man ]] || fail "no manual page $page.1.gz"
  zcat "$man" | grep -q '^\.SH NAME' || fail "$page.1.gz is not a manual page"
done

# The package that holds a library file, also across the /lib -> /usr/lib merge.
owner() {
  local path=$1 real
  real=$(readlink -f "$path")
  for p in "$path" "$real" "${path#/usr}" "${real#/usr}" "/usr$path" "/usr$real"; do
    if out=$(dpkg -S "$p" 2>/dev/null); then
      echo "${out%%:*}"
      return
    fi
  done
}

ldconfig=$(command -v ldconfig || echo /sbin/ldconfig)
# True when Depends names the package (with or without a version).
depends_on() { [[ ", $depends," == *", $1 "* || ", $depends," == *", $1,"* ]]; }

# Every library the program links directly comes from a package named in Depends (the test
# build's sanitizer runtimes aside).
for lib in $(objdump -p "$bin" | awk '/NEEDED/ {print $2}'); do
  case $lib in libasan.so* | libubsan.so* | liblsan.so* | libtsan.so*) continue ;; esac
  # awk reads to the end: an early exit would fail the pipeline with SIGPIPE under pipefail.
  path=$("$ldconfig" -p | awk -v l="$lib" '$1 == l && /x86-64/ && !found {print $NF; found = 1}')
  [[ -n $path ]] || fail "$lib is not installed"
  pkg=$(owner "$path")
  [[ -n $pkg ]] || fail "no package owns $path"
  depends_on "$pkg" || fail "Depends lacks $pkg (for $lib)"
  echo "$lib: $pkg"
done
depends_on qt6-qpa-plugins || fail "Depends lacks qt6-qpa-plugins"
# Workbooks are opened with xdg-open.
depends_on xdg-utils || fail "Depends lacks xdg-utils"
# The fonts whose widths the workbook's layout assumes.
recommends=$(dpkg-deb -f "$deb" Recommends)
for font in fonts-liberation2 fonts-crosextra-carlito; do
  [[ ", $recommends," == *", $font,"* ]] || fail "Recommends lacks $font"
done

echo "== menu entry"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
else
  echo "desktop-file-validate not installed: only the keys are checked"
fi
key() { awk -v k="$1=" 'index($0, k) == 1 && !found {print substr($0, length(k) + 1); found = 1}' "$desktop"; }
[[ $(key Type) == Application ]] || fail "Type"
exec_name=$(key Exec | awk '{print $1}')
[[ $exec_name == kelmora-launcher ]] || fail "Exec starts '$exec_name', not the launcher"
[[ -x $root/usr/bin/$exec_name ]] || fail "Exec names a program the package does not install"
LC_ALL=C.UTF-8 grep -Pq '[\x{0400}-\x{04FF}]' <<<"$(key 'Name[bg]')" || fail "no Bulgarian Name"
LC_ALL=C.UTF-8 grep -Pq '[\x{0400}-\x{04FF}]' <<<"$(key 'Comment[bg]')" || fail "no Bulgarian Comment"
categories=$(key Categories)
# Exactly one main category, so that a menu lists the program once.
main_categories=0
for c in AudioVideo Audio Video Development Education Game Graphics Network Office Science \
  Settings System Utility; do
  [[ ";$categories" == *";$c;"* ]] && main_categories=$((main_categories + 1))
done
((main_categories == 1)) || fail "Categories names $main_categories main categories: $categories"
icon=$root/usr/share/icons/hicolor/scalable/apps/$(key Icon).svg
[[ -f $icon ]] || fail "no icon $icon"
"${KELMORA_PYTHON:-/usr/bin/python3}" - "$icon" <<'PY' || fail "the icon is not an SVG image"
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == "{http://www.w3.org/2000/svg}svg", root.tag
assert root.get("viewBox"), "no viewBox"
PY
# The same icon as PNGs of each size, for themes and desktops that do not draw SVG.
for size in 16 22 24 32 48 64 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$(key Icon).png
  [[ -f $png ]] || fail "no ${size}x${size} icon"
  "${KELMORA_PYTHON:-/usr/bin/python3}" - "$png" "$size" <<'PY' || fail "$png is not a ${size}x${size} PNG"
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", "not a PNG"
width, height = struct.unpack(">II", data[16:24])
assert (width, height) == (int(sys.argv[2]),) * 2, (width, height)
PY
done

echo "== software centre"
command -v appstreamcli >/dev/null || fail "appstreamcli is not installed (tools/install-deps.sh)"
shopt -s nullglob
metainfos=("$root"/usr/share/metainfo/*.metainfo.xml)
shopt -u nullglob
((${#metainfos[@]} == 1)) || fail "expected one metainfo file, found ${#metainfos[@]}"
metainfo=${metainfos[0]}
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
"${KELMORA_PYTHON:-/usr/bin/python3}" - "$metainfo" "$(basename "$desktop")" "$(key Icon)" \
  "$source_dir" <<'PY' ||
import os, sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
assert os.path.basename(sys.argv[1]) == root.findtext("id") + ".metainfo.xml", "file name and id differ"
assert root.findtext("launchable[@type='desktop-id']") == sys.argv[2], "launchable is not the menu entry"
assert root.findtext("icon[@type='stock']") == sys.argv[3], "icon is not the menu entry's"
# Every screenshot names a picture that docs/screenshots/ holds, under a web address.
shots = [i.text for i in root.iter("image")]
assert shots, "no screenshot"
for url in shots:
    assert url.startswith("https://") and "@" not in url, "screenshot address not filled in: " + url
    assert os.path.isfile(os.path.join(sys.argv[4], "docs/screenshots", os.path.basename(url))), url
PY
  fail "the metainfo does not name the menu entry, its icon and its screenshots"

echo "== start from the menu launcher"
home=$scratch/home
mkdir -p "$home" "$scratch/config" "$scratch/cache" "$scratch/runtime" "$scratch/shell"
chmod 700 "$scratch/runtime"
# The system configuration folders: a relative entry (ignored), one without defaults, the
# administrator's, and a later one whose defaults the first found hides.
etc=$scratch/etc
mkdir -p "$etc/empty" "$etc/admin/kelmora" "$etc/later/kelmora"
printf 'Админ^10.0.0.1^duty^^/log^net^\xcd\xee\xe2\xe0^1^0^^\r\n' >"$etc/admin/kelmora/Kelmora.ini"
printf 'Later^10.0.0.2^duty^^/^net^^1^0^^\r\n' >"$etc/later/kelmora/Kelmora.ini"
chmod 644 "$etc/admin/kelmora/Kelmora.ini"
run_env=(HOME="$home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
  XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime" QT_QPA_PLATFORM=offscreen
  LANG=bg_BG.UTF-8 XDG_CONFIG_DIRS="$etc/empty")
snapshot() { (cd "$scratch" && find home config cache shell root pkg etc | LC_ALL=C sort); }
before=$(snapshot)

# Starts a program in the background in a folder; its pid is left in $started.
start() {
  local folder=$1
  shift
  env -C "$folder" "${run_env[@]}" "$@" >>"$scratch/program.log" 2>&1 &
  started=$!
  pids+=("$started")
}
# The program must still run after about 2 s, working in the expected folder.
expect_running_in() {
  local pid=$1 folder=$2
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    sleep 0.2
    kill -0 "$pid" 2>/dev/null || { cat "$scratch/program.log"; fail "the program ended"; }
  done
  [[ $(readlink -f "/proc/$pid/cwd") == "$(readlink -f "$folder")" ]] ||
    fail "works in $(readlink -f "/proc/$pid/cwd"), expected $folder"
}
stop() {
  kill "$1"
  wait "$1" 2>/dev/null || true
}

workdir=$scratch/data/kelmora
[[ ! -e $scratch/data ]] || fail "scratch data folder exists before the first start"
# First start: no working folder yet, so no profile file either (the program warns and waits).
start "$scratch/shell" "$launcher"
first=$started
expect_running_in "$first" "$workdir"
[[ -d $workdir && $(stat -c %a "$workdir") == 700 ]] || fail "working folder not created private"
stop "$first"
[[ ! -e $workdir/Kelmora.ini ]] || fail "a profile file appeared without administrator defaults"

echo "== administrator defaults"
# First start with defaults in a system folder: the first one found becomes the user's, private.
rm -rf "$scratch/data"
run_env+=(XDG_CONFIG_DIRS="relative/etc:$etc/empty:$etc/admin:$etc/later")
start "$scratch/shell" "$launcher"
first=$started
expect_running_in "$first" "$workdir"
stop "$first"
cmp -s "$etc/admin/kelmora/Kelmora.ini" "$workdir/Kelmora.ini" ||
  fail "the administrator's Kelmora.ini was not copied into the working folder"
[[ $(stat -c %a "$workdir/Kelmora.ini") == 600 ]] || fail "the copied Kelmora.ini is not private"
[[ $(ls -A "$workdir") == Kelmora.ini ]] || fail "the copy left files behind: $(ls -A "$workdir")"

# Next start with a profile file of the user's own: the window comes up, the file is kept as it
# is although defaults exist; a second start hands over to it and ends.
printf 'Demo^127.0.0.1:2121^user^^/^net^\xcd\xee\xe2\xe0^1^0^^\r\n' >"$workdir/Kelmora.ini"
cp "$workdir/Kelmora.ini" "$scratch/own.ini"
start "$scratch/shell" "$launcher"
first=$started
expect_running_in "$first" "$workdir"
start "$scratch/shell" "$launcher"
second=$started
for _ in $(seq 1 100); do
  kill -0 "$second" 2>/dev/null || break
  sleep 0.2
done
kill -0 "$second" 2>/dev/null && fail "a second start did not hand over to the running program"
wait "$second" || fail "the second start ended with status $?"
kill -0 "$first" 2>/dev/null || fail "the running program ended at the hand-over"
stop "$first"
cmp -s "$scratch/own.ini" "$workdir/Kelmora.ini" || fail "the user's own Kelmora.ini was overwritten"
rm "$scratch/own.ini"

echo "== start from a shell"
shellwork=$scratch/shell/work
mkdir -p "$shellwork"
cp "$workdir/Kelmora.ini" "$shellwork/"
rm -rf "$scratch/data"
start "$shellwork" "$bin"
expect_running_in "$started" "$shellwork"
stop "$started"
[[ ! -e $scratch/data ]] || fail "a start from a shell created the per-user folder"
rm -r "$shellwork"

echo "== nothing written outside the working folders"
after=$(snapshot)
if [[ $before != "$after" ]]; then
  diff <(echo "$before") <(echo "$after") || true
  fail "files appeared outside the working folder"
fi
echo "PASS"
