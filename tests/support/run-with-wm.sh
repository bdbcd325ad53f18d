#!/usr/bin/env bash
# Runs a command on a private X server (Xvfb) whose windows openbox manages, so that frames, the
# work area, focus and activation behave as on a real desktop. Usage: run-with-wm.sh COMMAND [ARGS...]
# The server and the window manager are stopped when the command ends, whatever its outcome, and
# also when this script is killed; the command's exit status is the script's.
set -u

xvfb_pid=
wm_pid=
watch_pid=
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kelmora-wm.XXXXXX") || exit 1

cleanup() {
  [[ -n $watch_pid ]] && kill "$watch_pid" 2>/dev/null
  [[ -n $wm_pid ]] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
  echo "run-with-wm: $*" >&2
  [[ -f $scratch/xvfb.log ]] && cat "$scratch/xvfb.log" >&2
  [[ -f $scratch/openbox.log ]] && cat "$scratch/openbox.log" >&2
  exit 1
}

for tool in Xvfb openbox xprop xauth; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (tools/install-deps.sh)"
done

# An authority file of our own: only processes of this run can reach the server. The server reads
# every cookie in the file whatever its display number; clients look one up by display.
export XAUTHORITY=$scratch/Xauthority
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
: >"$XAUTHORITY"
xauth -q -f "$XAUTHORITY" add :0 . "$cookie" || fail "xauth failed"

# Xvfb picks a free display itself and writes its number to descriptor 3 once it accepts clients.
# Without -noreset the server resets whenever its last client leaves, and a client connecting in
# that moment (openbox while the first xprop leaves) is refused.
mkfifo "$scratch/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset -auth "$XAUTHORITY" \
  3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 </dev/null &
xvfb_pid=$!
number=
read -r -t 20 number <"$scratch/display"
[[ $number =~ ^[0-9]+$ ]] || fail "Xvfb did not start"
export DISPLAY=:$number
xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie" || fail "xauth failed"

# Should this script be killed outright, the server and the window manager end with it; no output
# pipe of the caller is held open by them.
(
  while kill -0 $$ 2>/dev/null; do sleep 1; done
  kill "$xvfb_pid" 2>/dev/null
) >/dev/null 2>&1 </dev/null &
watch_pid=$!

# The system's openbox settings with a 40-pixel strip kept free at the bottom, where a desktop has
# its panel: the work area is then smaller than the screen, as on a real desktop.
mkdir -p "$scratch/config/openbox"
sed 's|<bottom>0</bottom>|<bottom>40</bottom>|' /etc/xdg/openbox/rc.xml >"$scratch/config/openbox/rc.xml" ||
  fail "no openbox settings in /etc/xdg/openbox"
XDG_CONFIG_HOME=$scratch/config openbox --sm-disable >"$scratch/openbox.log" 2>&1 </dev/null &
wm_pid=$!

# Openbox has taken the screen once the root window names its supporting-WM window.
taken=false
for _ in $(seq 1 200); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
    taken=true
    break
  fi
  kill -0 "$wm_pid" 2>/dev/null || fail "openbox ended"
  sleep 0.05
done
$taken || fail "openbox did not take the screen"

export QT_QPA_PLATFORM=xcb
"$@" &
wait $!
