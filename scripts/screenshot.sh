#!/usr/bin/env bash
# Starts the program under Xvfb with a window manager (openbox), saves a
# screenshot of the main window, then opens the single-URL dialog and the
# download control's error box as a user would, and checks every title as the
# window manager reads it (_NET_WM_NAME) against its caption, and that the
# dialog opens in the middle of the screen. Any mismatch fails the script.
# Usage: scripts/screenshot.sh [--check] [OUTPUT.png] [BINARY]
#   --check     the checks only; no screenshot is written
#   SCREEN_DIR  when set, a picture of the whole screen at each step is saved there
set -euo pipefail
cd "$(dirname "$0")/.."
check_only=0
if [ "${1:-}" = "--check" ]; then
  check_only=1
  shift
  bin=${1:-build/ui/gleanwell}
else
  out=${1:-docs/screenshot.png}
  bin=${2:-build/ui/gleanwell}
fi
[ -x "$bin" ] || { echo "screenshot: no program at $bin (build it first)" >&2; exit 1; }

# What this script needs beyond the build: the X server, a window manager,
# the X tools and imagemagick's import.
packages=(xvfb openbox xdotool x11-utils imagemagick)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb writes the display number it took to descriptor 3 once it accepts clients.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { cat "$work/xvfb.log" >&2; echo "screenshot: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"
openbox >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.05; done

QT_QPA_PLATFORM=xcb "$bin" >"$work/program.log" 2>&1 &
app=$!
pids=("$app" "${pids[@]}")

failures=0
fail() {
  echo "screenshot: FAILED: $*" >&2
  failures=$((failures + 1))
}

# Waits for a shown window of the program that is not among the given ones.
new_window() {
  local w known
  for _ in $(seq 200); do
    for w in $(xdotool search --onlyvisible --pid "$app" 2>/dev/null || true); do
      known=0
      for k in "$@"; do [ "$w" = "$k" ] && known=1; done
      [ $known = 0 ] && { sleep 0.3; echo "$w"; return 0; }
    done
    sleep 0.05
  done
  return 1
}

expect_title() {
  local win=$1 caption=$2 line
  line=$(xprop -id "$win" _NET_WM_NAME)
  echo "$line"
  [ "$line" = "_NET_WM_NAME(UTF8_STRING) = \"$caption\"" ] ||
    fail "the window manager reads the title ${line#*= }, the caption is \"$caption\""
}

shoot_screen() {
  [ -n "${SCREEN_DIR:-}" ] || return 0
  mkdir -p "$SCREEN_DIR"
  import -window root "$SCREEN_DIR/$1.png"
}

main=$(new_window) || { cat "$work/program.log" >&2; echo "screenshot: the main window did not appear" >&2; exit 1; }
expect_title "$main" "Gleanwell: Extract Email from URL"
shoot_screen 1-main
if [ $check_only = 0 ]; then
  mkdir -p "$(dirname "$out")"
  import -window "$main" "$out"
  echo "saved $out"
fi

# The main window to the top left corner; Ctrl+U opens the single-URL dialog
# as "Specify URL" on the command strip does.
xdotool windowmove "$main" 0 0
sleep 0.3
xdotool windowactivate --sync "$main" 2>/dev/null || xdotool windowfocus --sync "$main"
xdotool key --clearmodifiers ctrl+u
dialog=$(new_window "$main") || { echo "screenshot: the single-URL dialog did not appear" >&2; exit 1; }
expect_title "$dialog" "Gleanwell: Specific URL Address..."
# Its centre, frame included, against the screen's.
eval "$(xwininfo -id "$dialog" | awk '/Absolute upper-left X/ {print "x=" $4} /Absolute upper-left Y/ {print "y=" $4}
                                     /Width:/ {print "w=" $2} /Height:/ {print "h=" $2}')"
if ! read -r left right top bottom < <(xprop -id "$dialog" _NET_FRAME_EXTENTS | grep '=' | sed -E 's/.*= //; s/,//g'); then
  fail "the window manager gave the dialog no frame"
  left=0 right=0 top=0 bottom=0
fi
cx=$(((x - left) + (left + w + right) / 2))
cy=$(((y - top) + (top + h + bottom) / 2))
echo "dialog centre, frame included: $cx,$cy (screen centre: 400,300)"
if [ $((cx - 400)) -lt -2 ] || [ $((cx - 400)) -gt 2 ] || [ $((cy - 300)) -lt -2 ] || [ $((cy - 300)) -gt 2 ]; then
  fail "the dialog's centre is at $cx,$cy, not in the middle of the screen (400,300)"
fi
shoot_screen 2-dialog

# A blank address: "Ok" starts a download of "http:// ", which has no host.
xdotool mousemove --window "$dialog" 280 129 click 1
sleep 0.2
xdotool type --delay 50 ' '
xdotool mousemove --window "$dialog" 192 176 click 1
error=$(new_window "$main" "$dialog") || { echo "screenshot: the error box did not appear" >&2; exit 1; }
expect_title "$error" "DLC Internal Error: 302"
shoot_screen 3-error-box

if [ $failures -gt 0 ]; then
  echo "screenshot: $failures check(s) FAILED" >&2
  exit 1
fi
echo "screenshot: titles and dialog placement as laid out"
