#!/usr/bin/env bash
# Installs missing packages, then configures and builds into ${BUILD_DIR:-build}.
# Extra arguments go to the CMake configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
build=${BUILD_DIR:-$root/build}
# ccache, when installed, keeps a rebuild of unchanged sources short, also in a fresh
# clone elsewhere: paths under the checkout are hashed relative to it, and the build
# folder's own path is left out of the hash (it would otherwise enter with -g).
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja "${launcher[@]}" "$@" >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"
