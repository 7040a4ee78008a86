#!/usr/bin/env bash
# Runs a command on an X server of its own (Xvfb, on a free display) with
# Qt's xcb platform. Exits 77, which CTest counts as skipped, when Xvfb or
# xprop is not installed (Debian: xvfb, x11-utils).
#   tests/xvfb_run.sh COMMAND [ARGUMENT...]
set -euo pipefail
for tool in Xvfb xprop; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done
dir=$(mktemp -d)
# Xvfb writes the display number it took to descriptor 3 once it accepts clients.
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$dir"' EXIT
for _ in $(seq 200); do
  [ -s "$dir/display" ] && break
  if ! kill -0 "$xvfb" 2>/dev/null; then
    cat "$dir/xvfb.log" >&2
    echo "Xvfb did not start" >&2
    exit 1
  fi
  sleep 0.05
done
[ -s "$dir/display" ] || { echo "Xvfb did not start in time" >&2; exit 1; }
status=0
DISPLAY=":$(head -n 1 "$dir/display")" QT_QPA_PLATFORM=xcb "$@" || status=$?
exit "$status"
