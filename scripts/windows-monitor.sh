#!/usr/bin/env bash
# The monitor of the Windows program under Wine's X11 driver on a virtual X server:
# it must open its window titled "ZELKO Client", and closing the window must hide it to
# the tray while the program keeps running. Saves a screenshot of the screen.
#   scripts/windows-monitor.sh <folder with zelko-client.exe> <output.png>
# Uses the caller's WINEPREFIX. Needs Xvfb, xdotool and this machine's Qt (for the grab).
set -euo pipefail
app=$(cd "$1" && pwd)
out=$(realpath -m "$2")
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The screen grab is a host program (this machine's Qt on the virtual X server).
# shellcheck disable=SC2046
c++ -std=c++17 -fPIC "$root/src/monitor/tools/grab_screen.cpp" $(pkg-config --cflags --libs Qt6Gui) \
  -o "$work/grab-screen"

cat >"$work/run.sh" <<'RUN'
set -u
app=$1 out=$2 grab=$3
status=0
wine "$app/zelko-client.exe" monitor >"$(dirname "$grab")/monitor.log" 2>&1 &
pid=$!
window=""
for _ in $(seq 1 90); do
  window=$(xdotool search --onlyvisible --name '^ZELKO Client$' 2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 1
done
if [ -z "$window" ]; then
  echo "no visible window titled \"ZELKO Client\" within 90 s; the program's output:"
  tail -n 20 "$(dirname "$grab")/monitor.log"
  exit 1
fi
echo "the window \"ZELKO Client\" is open"
sleep 5
QT_QPA_PLATFORM=xcb "$grab" "$out" || { echo "the screen grab failed"; status=1; }
# Closing the window hides it to the tray; the program keeps running.
# (Alt+F4 to the focused window: Wine turns it into the window's close command.)
xdotool windowfocus "$window" 2>/dev/null || true
sleep 1
xdotool key alt+F4
sleep 5
if ! kill -0 "$pid" 2>/dev/null; then
  echo "closing the window ended the program"; status=1
elif xdotool search --onlyvisible --name '^ZELKO Client$' >/dev/null 2>&1; then
  echo "the window is still shown after closing it"; status=1
else
  echo "closing the window hid it; the program keeps running"
fi
wineserver -k 2>/dev/null || true
exit $status
RUN
xvfb-run -a -s "-screen 0 900x800x24" timeout 300 bash "$work/run.sh" "$app" "$out" "$work/grab-screen"
