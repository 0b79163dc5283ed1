#!/usr/bin/env bash
# Installs what is missing, builds, and starts zelko-client with the given arguments
# (none: the desktop monitor).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh" -DZELKO_BUILD_TESTS=OFF -DZELKO_BUILD_BENCH=OFF
exec "${BUILD_DIR:-$root/build}/src/app/zelko-client" "$@"
