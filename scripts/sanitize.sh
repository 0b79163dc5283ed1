#!/usr/bin/env bash
# The test suite under sanitizers, in its own build folder.
# Usage: scripts/sanitize.sh address,undefined | thread
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-address,undefined}
build=$root/build-san-${kind//,/-}
BUILD_DIR=$build bash "$root/scripts/build.sh" -DZELKO_SANITIZE="$kind" -DZELKO_BUILD_BENCH=OFF -DZELKO_WERROR=ON
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest --test-dir "$build" --output-on-failure -j "${JOBS:-$(nproc)}" --timeout 900
