#!/usr/bin/env bash
# Starts the program under Xvfb and saves a screenshot of the screen.
# Usage: scripts/screenshot.sh [OUTPUT.png] [BINARY]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshot.png}
bin=${2:-build/ui/gleanwell}
mkdir -p "$(dirname "$out")"
display=:$(( 90 + RANDOM % 100 ))
Xvfb "$display" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$app" "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 50); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY=$display QT_QPA_PLATFORM=xcb "$bin" &
app=$!
# Wait until the window is mapped.
for _ in $(seq 100); do
  DISPLAY=$display xwininfo -root -tree 2>/dev/null | grep -q 'Gleanwell: Extract Email' && break
  sleep 0.1
done
sleep 1
win=$(DISPLAY=$display xwininfo -root -tree | awk '/Gleanwell: Extract Email/ {print $1; exit}')
DISPLAY=$display import -window "${win:-root}" "$out"
echo "saved $out"
