#!/usr/bin/env bash
# Cross-builds the whole program for 64-bit Windows (cmake/windows) against the
# libraries scripts/windows-deps.sh builds from Debian's sources:
#   scripts/windows-build.sh [TARGET...]   all targets without names
#   WINDOWS_BUILD_DIR=...  (build-windows)   WINDOWS_TESTS=OFF  without the unit suites
#   WINDOWS_GUI=OFF  without the monitor (and without building Qt)
#   WINDOWS_DEPS=...  the dependency cache   JOBS=N  parallel jobs (2)
# Writes the dependency folders to <build>/deps.txt for the scripts that run or package
# the result.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WINDOWS_BUILD_DIR:-$root/build-windows}
jobs=${JOBS:-2}
tests=${WINDOWS_TESTS:-ON}
gui=${WINDOWS_GUI:-ON}

wanted=(zlib openssl libssh curl libpng1.6 yaml-cpp qrencode fmtlib libsecp256k1 googletest)
[ "$gui" = OFF ] || wanted+=(qt6-base)
dep_list=$(JOBS=$jobs bash "$root/scripts/windows-deps.sh" "${wanted[@]}" | tail -n 1)
# A folder configured for another source folder (the earlier Windows check's) is
# started again: CMake refuses to reuse it.
if [ -f "$build/CMakeCache.txt" ] &&
   ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$root/cmake/windows" "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
mkdir -p "$build"
echo "$dep_list" >"$build/deps.txt"
prefixes="" pairs=""
for pair in $dep_list; do
  prefixes="$prefixes;${pair#*=}"
  pairs="$pairs;$pair"
done

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root/cmake/windows" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-deps.cmake" \
  "${launcher[@]}" -DZELKO_WINDOWS_PREFIXES="${prefixes#;}" -DZELKO_DEPS="${pairs#;}" \
  -DZELKO_BUILD_TESTS="$tests" -DZELKO_BUILD_GUI="$gui" >"$build/configure.log" 2>&1 || { tail -n 40 "$build/configure.log"; exit 1; }
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build" -j"$jobs" "${targets[@]}"
