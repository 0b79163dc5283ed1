#!/usr/bin/env bash
# The test suite under sanitizers, in its own build folder.
# Usage: scripts/sanitize.sh address,undefined | thread  [ctest arguments ...]
#
# Without ctest arguments everything is built and every test runs. With them, the
# arguments go to ctest and only the test programs they can reach are built: with
# -R REGEX, each test program whose target name matches REGEX (host_unit_tests,
# proxy_e2e_tests, ...), without -R all of them. For example
#   scripts/sanitize.sh address,undefined -R 'host|proxy'
# builds and runs the host and proxy tests only. JOBS sets the build and test
# parallelism (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kind=${1:-address,undefined}
shift || true
build=${BUILD_DIR:-$root/build-san-${kind//,/-}}
jobs=${JOBS:-$(nproc)}
configure=(-DZELKO_SANITIZE="$kind" -DZELKO_BUILD_BENCH=OFF -DZELKO_WERROR=ON -DZELKO_BUILD_TESTS=ON)
if command -v ccache >/dev/null; then
  configure+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

if [ $# -eq 0 ]; then
  BUILD_DIR=$build JOBS=$jobs bash "$root/scripts/build.sh" "${configure[@]}"
else
  bash "$root/scripts/setup.sh"
  cmake -S "$root" -B "$build" -G Ninja "${configure[@]}" >/dev/null
  regex=
  args=("$@")
  for ((i = 0; i < ${#args[@]}; i++)); do
    case ${args[i]} in
      -R | --tests-regex) regex=${args[i + 1]:-} ;;
      -R?*) regex=${args[i]#-R} ;;
      --tests-regex=*) regex=${args[i]#--tests-regex=} ;;
    esac
  done
  # Test programs are the executables under tests/ (the test-list files that gtest
  # discovery writes next to them are not targets to build).
  mapfile -t targets < <(ninja -C "$build" -t targets all |
    sed -n 's|^tests/\(.*/\)\?\([A-Za-z0-9_]*\): CXX_EXECUTABLE_LINKER.*|\2|p' | sort -u |
    grep -E -- "${regex:-.}" || true)
  if [ ${#targets[@]} -eq 0 ]; then
    echo "sanitize.sh: no test program's name matches '$regex'" >&2
    exit 2
  fi
  echo "building under $kind: ${targets[*]}" >&2
  cmake --build "$build" -j "$jobs" --target "${targets[@]}"
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 "$@"
