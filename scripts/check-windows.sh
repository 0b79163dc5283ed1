#!/usr/bin/env bash
# Builds the libraries that need neither libcurl, libssh nor Qt (common, platform,
# signing, server, installer) and their unit tests for 64-bit Windows with Debian's
# MinGW-w64, and runs the tests under Wine with stand-in docker.exe, powershell.exe and
# cmd.exe. The cross-built dependencies (libsecp256k1, OpenSSL, GoogleTest) come from
# Debian's source packages through scripts/windows-deps.sh, which keeps them in a cache
# folder between runs, keyed by version. The server library is built without libcurl: its
# HTTP client is tests/fakes/windows/no_http_client.cpp, which fails every request.
#   scripts/check-windows.sh            install what is missing, build, run the tests
#   WINDOWS_BUILD_DIR=...  WINDOWS_DEPS=...  the build folder and the dependency cache
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WINDOWS_BUILD_DIR:-$root/build-windows}
deps=${WINDOWS_DEPS:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/zelko-client-windows}
jobs=${JOBS:-2}
started=$(date +%s)

# Debian packages: the cross compiler, Wine (wine has its commands, wine64 its loader) and the tools that unpack a source package.
need=()
for pkg in g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev cmake ninja-build perl make; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "== installing ${need[*]} =="
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

# The libraries built for Windows from Debian's source packages, in the cache by version.
echo "== dependencies from Debian sources =="
dep_list=$(WINDOWS_DEPS=$deps JOBS=$jobs bash "$root/scripts/windows-deps.sh" openssl libsecp256k1 googletest | tail -n 1)
declare -A dep
for pair in $dep_list; do dep[${pair%%=*}]=${pair#*=}; done
echo "built dependencies ready after $(( $(date +%s) - started )) s"

echo "== cross-compiling for Windows =="
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root/cmake/windows-check" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  "${launcher[@]}" -DZELKO_SECP256K1_SOURCE="${dep[libsecp256k1]}" -DZELKO_OPENSSL_ROOT="${dep[openssl]}" \
  -DZELKO_GTEST_ROOT="${dep[googletest]}" >/dev/null
cmake --build "$build" -j"$jobs"
built=$(date +%s)
echo "built after $(( built - started )) s"

# The modules that need libssh, libcurl or libraries not built here are compiled only,
# against the Debian headers of the header-only libraries, libssh and OpenSSL.
echo "== compiling the modules that are not linked (cloud, commands, cpamp) =="
inc="$build/compile-only/include"
rm -rf "$build/compile-only" && mkdir -p "$inc/openssl"
for lib in fmt nlohmann libssh; do ln -s "/usr/include/$lib" "$inc/$lib"; done
# OpenSSL keeps its configuration headers in the architecture's folder.
ln -s /usr/include/openssl/* /usr/include/x86_64-linux-gnu/openssl/* "$inc/openssl/"
flags=(-std=c++23 -Wall -Wextra -Werror -DFMT_HEADER_ONLY -DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0A00
       -I"$inc" -I"$build/generated")
for dir in "$root"/src/*/include; do flags+=(-I"$dir"); done
cxx=(x86_64-w64-mingw32-g++-posix)
command -v ccache >/dev/null && cxx=(ccache "${cxx[@]}")
compile_one() {  # source -> its errors on stderr, non-zero status when it fails
  local f=$1 out=$2/${1//\//_}.o
  shift 2
  "$@" -c "$f" -o "$out" 2>"$out.err" || { echo "FAILED: $f"; head -n 20 "$out.err"; return 1; }
}
export -f compile_one
sources=()
for f in "$root"/src/{cloud,commands,cpamp}/*.cpp; do
  case "$f" in *_posix.cpp) continue ;; esac
  [ -f "$f" ] && sources+=("$f")
done
status=0
printf '%s\0' "${sources[@]}" |
  xargs -0 -P "$jobs" -I{} bash -c 'compile_one "$@"' _ {} "$build/compile-only" "${cxx[@]}" "${flags[@]}" || status=1
echo "${#sources[@]} sources compiled"

echo "== unit tests under Wine =="
export WINEDEBUG=-all WINEPREFIX
WINEPREFIX=$(mktemp -d)
logs=$(mktemp -d)
cleanup() { wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX" "$logs"; }
trap cleanup EXIT
# A prefix that cannot be written in full (a full disk, most often) makes wineboot end
# with 53, the low byte of "DLL not found": say so rather than stop without a word.
wineboot -i >"$logs/wineboot.log" 2>&1 || {
  rc=$?
  echo "Wine could not set up its prefix in $WINEPREFIX (exit $rc):"
  tail -n 5 "$logs/wineboot.log"
  df -h "$WINEPREFIX"
  exit 1
}
# Wine shows the Linux root as drive Z:.
export ZELKO_WINDOWS_STAND_INS="Z:${build//\//\\}\\test-bin\\windows"
passed=0 skipped=0 failed=0
for exe in "$build"/tests/unit/*/*_tests.exe; do
  name=$(basename "$exe" .exe)
  if ! (cd "$(dirname "$exe")" && timeout 600 wine "$exe") >"$logs/$name.log" 2>&1; then
    status=1
  fi
  count() { sed -n "s/^\[  $1 *\] \([0-9]*\) tests\?.*/\1/p" "$logs/$name.log" | head -n 1; }
  p=$(count PASSED) s=$(count SKIPPED) f=$(count FAILED)
  passed=$((passed + ${p:-0})) skipped=$((skipped + ${s:-0})) failed=$((failed + ${f:-0}))
  echo "$name: ${p:-0} passed, ${s:-0} skipped, ${f:-0} failed"
  # The output of each test that failed or was skipped (with its reason).
  awk '/^\[ RUN/ { block = "" } { block = block $0 "\n" }
       /^\[  (FAILED|SKIPPED) *\] [^ ]+ \(/ { printf "%s", block; block = "" }' "$logs/$name.log"
  [ -n "$p$f" ] || { echo "$name did not report a result:"; tail -n 20 "$logs/$name.log"; status=1; }
done
echo "Windows unit tests under Wine: $passed passed, $skipped skipped, $failed failed" \
     "(build $(( built - started )) s, tests $(( $(date +%s) - built )) s)"
exit $status
