#!/usr/bin/env bash
# Builds the libraries that need neither libcurl, libssh nor Qt (common, platform,
# signing, server, installer) and their unit tests for 64-bit Windows with Debian's
# MinGW-w64, and runs the tests under Wine with stand-in docker.exe, powershell.exe and
# cmd.exe. The cross-built dependencies come from Debian's source packages (libsecp256k1,
# OpenSSL) and Debian's googletest sources; the built OpenSSL is kept in a cache folder
# between runs, keyed by its version. The server library is built without libcurl: its
# HTTP client is tests/fakes/windows/no_http_client.cpp, which fails every request.
#   scripts/check-windows.sh            install what is missing, build, run the tests
#   WINDOWS_BUILD_DIR=...  WINDOWS_DEPS=...  the build folder and the dependency cache
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WINDOWS_BUILD_DIR:-$root/build-windows}
deps=${WINDOWS_DEPS:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/zelko-client-windows}
jobs=${JOBS:-2}
started=$(date +%s)

# Debian packages: the cross compiler, Wine, GoogleTest's sources and the tools that
# unpack a source package.
need=()
for pkg in g++-mingw-w64-x86-64-posix wine64 googletest dpkg-dev cmake ninja-build perl make; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "== installing ${need[*]} =="
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

# Source packages through a private apt configuration with the deb-src line, so the
# machine's own sources stay as they are.
apt_dir=$deps/apt
fetch_source() {  # package -> unpacked folder on stdout
  local pkg=$1
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/parts" "$deps/src"
  local opts=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/parts"
              -o Dir::State::Lists="$apt_dir/lists" -o APT::Sandbox::User=root)
  if [ ! -f "$apt_dir/sources.list" ]; then
    local suite
    suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian $suite main" \
      > "$apt_dir/sources.list"
    apt-get "${opts[@]}" update -qq >&2
  fi
  local dsc
  dsc=$(ls "$deps/src/${pkg}"_*.dsc 2>/dev/null | head -n 1 || true)
  if [ -z "$dsc" ]; then
    # A stale index names a version the archive no longer has: refresh it once.
    (cd "$deps/src" && apt-get "${opts[@]}" source --download-only -qq "$pkg" >&2) ||
      { apt-get "${opts[@]}" update -qq >&2 &&
        (cd "$deps/src" && apt-get "${opts[@]}" source --download-only -qq "$pkg" >&2); }
    dsc=$(ls "$deps/src/${pkg}"_*.dsc | head -n 1)
  fi
  local dir=$deps/src/$(basename "$dsc" .dsc)
  if [ ! -d "$dir" ]; then
    # dpkg-source checks the files against the signed index's sums and applies Debian's patches.
    (cd "$deps/src" && dpkg-source --no-check -x "$(basename "$dsc")" "$(basename "$dir")" >&2)
  fi
  echo "$dir"
}

echo "== dependencies from Debian sources =="
secp=$(fetch_source libsecp256k1)
openssl_src=$(fetch_source openssl)
openssl=$deps/openssl-mingw64-$(basename "$openssl_src")
if [ ! -f "$openssl/libcrypto.a" ]; then
  # Only libcrypto, without the parts nothing of ours uses (signing needs SHA-256 and
  # RIPEMD-160 from the default provider).
  rm -rf "$openssl"
  cp -a "$openssl_src" "$openssl"
  (cd "$openssl" && ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- no-shared no-asm no-tests \
     no-module no-engine no-dso no-sock no-srp no-cms no-ts no-ocsp no-ct no-comp no-des no-rc2 no-rc4 \
     no-idea no-seed no-camellia no-aria no-bf no-cast no-md4 no-mdc2 no-whirlpool no-sm2 no-sm3 no-sm4 \
     no-siphash no-ui-console no-async no-autoload-config no-ec no-dh no-dsa no-chacha no-poly1305 \
     no-blake2 no-scrypt no-ocb no-cmac no-gost no-rfc3779 no-psk >/dev/null &&
   make -j"$jobs" build_generated >/dev/null && make -j"$jobs" libcrypto.a >/dev/null) || {
    echo "OpenSSL for mingw64 did not build" >&2
    rm -f "$openssl/libcrypto.a"
    exit 1
  }
fi
echo "built dependencies ready after $(( $(date +%s) - started )) s"

echo "== cross-compiling for Windows =="
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root/cmake/windows-check" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  "${launcher[@]}" -DZELKO_SECP256K1_SOURCE="$secp" -DZELKO_OPENSSL_ROOT="$openssl" >/dev/null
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
