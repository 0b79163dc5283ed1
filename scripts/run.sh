#!/usr/bin/env bash
# Installs what is missing, builds, and starts zelko-client with the given arguments
# (none: the desktop monitor).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" -DZELKO_BUILD_TESTS=OFF -DZELKO_BUILD_BENCH=OFF
client="${BUILD_DIR:-$root/build}/src/app/zelko-client"
wants_gui=0
case "${1:-}" in ""|-*|desktop|monitor) wants_gui=1 ;; esac
if [ $wants_gui -eq 1 ] && [ "$(uname -s)" = Linux ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] \
   && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display found: the monitor runs without a window (QT_QPA_PLATFORM=offscreen); Ctrl-C ends it." >&2
  export QT_QPA_PLATFORM=offscreen
fi
exec "$client" "$@"
