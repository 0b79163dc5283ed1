#!/usr/bin/env bash
# Builds for 64-bit Windows (Debian's MinGW-w64, posix threads) the libraries the Windows
# program links, each from Debian's own source package, into a cache outside the checkout
# with one folder per package and version, so a folder once built is reused until Debian
# ships another version:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/zelko-client-windows/<package>_<version>-mingw64/
#   scripts/windows-deps.sh [PACKAGE...]   all of them (in dependency order) without names
#   WINDOWS_DEPS=...  the cache     JOBS=N  parallel jobs (2)
# Progress goes to stderr (a line per package with its expected time); the last line on
# stdout is "name=folder" for each package, separated by spaces, for the callers. Each
# build's duration is added to <cache>/timings.log.
# Boost and nlohmann-json are header-only and taken from Debian's headers by the caller.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deps=${WINDOWS_DEPS:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/zelko-client-windows}
jobs=${JOBS:-2}
host=x86_64-w64-mingw32
mkdir -p "$deps/build"

# Minutes each took from a fresh cache on a 2-core machine that three other builds
# shared (a load of about 9); an idle machine takes a fraction of this.
declare -A expected=([zlib]=1 [openssl]=26 [libssh]=9 [curl]=40 [libpng1.6]=1 [yaml-cpp]=1 [qrencode]=1
                     [fmtlib]=1 [libsecp256k1]=1 [googletest]=3 [qt6-base]=150)
all=(zlib openssl libssh curl libpng1.6 yaml-cpp qrencode fmtlib libsecp256k1 googletest qt6-base)

need=()
for pkg in g++-mingw-w64-x86-64-posix dpkg-dev cmake ninja-build perl make qt6-base-dev qt6-base-dev-tools \
           libboost-dev nlohmann-json3-dev; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "== installing ${need[*]} ==" >&2
  apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

declare -A prefix
source_of() { bash "$root/scripts/windows-apt-source.sh" "$deps" "$1"; }

# Every CMake-built package: the deps toolchain, a static library unless told otherwise,
# the packages already built searched as sysroots.
cmake_build() {  # source build prefix [cmake options...]
  local src=$1 build=$2 out=$3
  shift 3
  local roots=""
  for p in "${prefix[@]}"; do roots="$roots;$p"; done
  # A build folder left by an interrupted run is configured again and continued.
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-deps.cmake" \
    -DZELKO_WINDOWS_PREFIXES="${roots#;}" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$out" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@" >"$build.log" 2>&1 &&
    cmake --build "$build" -j"$jobs" >>"$build.log" 2>&1 &&
    cmake --install "$build" >>"$build.log" 2>&1
}

build_openssl() {  # source prefix
  local src=$1 out=$2 build=$deps/build/openssl
  rm -rf "$build" && cp -a "$src" "$build"
  # libssl and libcrypto as static libraries, without what neither we nor libcurl and
  # libssh use; the certificates of the Windows store come through CryptoAPI, not a file.
  # No configuration file is loaded by itself, and the folder OpenSSL would look in is the
  # administrators' one of its Windows builds: the default (the install prefix, a path
  # without a drive on Windows) names a folder any user may create on the current drive.
  (cd "$build" && ./Configure mingw64 --cross-compile-prefix=$host- --prefix="$out" --libdir=lib \
     --openssldir="C:/Program Files/Common Files/SSL" \
     no-shared no-tests no-module no-engine no-dso no-srp no-ts no-comp no-rc2 no-rc4 no-idea \
     no-seed no-mdc2 no-whirlpool no-sm2 no-sm3 no-sm4 no-ui-console no-async no-gost no-rfc3779 \
     no-autoload-config \
     >"$build.log" 2>&1 &&
   make -j"$jobs" build_libs >>"$build.log" 2>&1 && make install_dev >>"$build.log" 2>&1)
}

# Debian's Qt source leaves out the Wintab headers (src/3rdparty/wintab): the Windows
# platform plugin is built without Wintab tablets (pens still reach Qt through Windows'
# pointer messages). Applied to the unpacked source; a second run changes nothing.
qt_without_wintab() {  # source
  local dir=$1/src/plugins/platforms/windows
  [ -f "$1/src/3rdparty/wintab/wintab.h" ] && return 0
  sed -i 's|CONDITION QT_FEATURE_tabletevent$|CONDITION QT_FEATURE_tabletevent AND EXISTS "${QtBase_SOURCE_DIR}/src/3rdparty/wintab/wintab.h"|' \
    "$dir/CMakeLists.txt"
  sed -i 's|^#if QT_CONFIG(tabletevent)$|#if 0 // no Wintab headers in this source|' "$dir/qwindowscontext.cpp"
  sed -i 's|^#  include "qwindowstabletsupport.h"$|// no Wintab headers in this source|' "$dir"/*.cpp
}

build_one() {  # package source prefix
  local pkg=$1 src=$2 out=$3 build=$deps/build/$1
  case $pkg in
    zlib)
      # Debian's source leaves out the Windows makefiles and zlib's CMake file always adds a
      # DLL: its library sources are compiled into the static library directly.
      rm -rf "$build" && mkdir -p "$build" "$out/include" "$out/lib" &&
        (cd "$build" && for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback \
                                 inffast inflate inftrees trees uncompr zutil; do
           $host-gcc-posix -O2 -c "$src/$f.c" -o "$f.o" || exit 1
         done && $host-ar rcs libz.a ./*.o) >"$build.log" 2>&1 &&
        cp "$src/zlib.h" "$src/zconf.h" "$out/include/" && cp "$build/libz.a" "$out/lib/" ;;
    openssl) build_openssl "$src" "$out" ;;
    libpng1.6)
      # The QR code's PNG.
      cmake_build "$src" "$build" "$out" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
        -DPNG_EXECUTABLES=OFF -DZLIB_ROOT="${prefix[zlib]}" ;;
    libssh)
      cmake_build "$src" "$build" "$out" -DWITH_ZLIB=OFF -DWITH_GSSAPI=OFF -DWITH_EXAMPLES=OFF \
        -DUNIT_TESTING=OFF -DWITH_NACL=OFF -DWITH_SERVER=OFF -DWITH_PCAP=OFF -DCLIENT_TESTING=OFF \
        -DSERVER_TESTING=OFF -DWITH_GCRYPT=OFF -DWITH_MBEDTLS=OFF -DOPENSSL_ROOT_DIR="${prefix[openssl]}" \
        -DOPENSSL_USE_STATIC_LIBS=ON ;;
    curl)
      # A DLL: the program loads libcurl at its first transfer. HTTPS through OpenSSL
      # with the Windows certificate store; nothing else optional.
      cmake_build "$src" "$build" "$out" -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF \
        -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR="${prefix[openssl]}" -DOPENSSL_USE_STATIC_LIBS=ON \
        -DCURL_USE_SCHANNEL=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF \
        -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_LIBPSL=OFF \
        -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DENABLE_MANUAL=OFF -DCURL_CA_BUNDLE=none \
        -DCURL_CA_PATH=none -DCURL_WERROR=OFF ;;
    yaml-cpp)
      cmake_build "$src" "$build" "$out" -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF \
        -DYAML_CPP_BUILD_CONTRIB=OFF -DYAML_BUILD_SHARED_LIBS=OFF ;;
    qrencode) cmake_build "$src" "$build" "$out" -DWITH_TOOLS=OFF -DWITH_TESTS=OFF ;;
    fmtlib) cmake_build "$src" "$build" "$out" -DFMT_TEST=OFF -DFMT_DOC=OFF ;;
    googletest) cmake_build "$src" "$build" "$out" -Dgtest_disable_pthreads=OFF ;;
    libsecp256k1)
      # Its one translation unit and the precomputed tables are compiled into the program's
      # build (cmake/windows); here only the source is kept, under the version's folder.
      mkdir -p "$out" && cp -a "$src/." "$out/" ;;
    qt6-base)
      # Shared libraries with the host's Qt tools (moc, rcc, uic) of the same version; only
      # the modules and plugins the monitor uses, with Qt's bundled image and text libraries.
      qt_without_wintab "$src"
      cmake_build "$src" "$build" "$out" -DBUILD_SHARED_LIBS=ON -DQT_HOST_PATH=/usr \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake -DQT_BUILD_EXAMPLES=OFF \
        -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF -DQT_BUILD_MANUAL_TESTS=OFF \
        -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF -DINPUT_opengl=no \
        -DFEATURE_testlib=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
        -DFEATURE_vulkan=OFF -DFEATURE_icu=OFF -DFEATURE_zstd=OFF -DFEATURE_system_zlib=OFF \
        -DFEATURE_system_pcre2=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF \
        -DFEATURE_system_libpng=OFF -DFEATURE_system_jpeg=OFF -DFEATURE_system_doubleconversion=OFF \
        -DFEATURE_system_md4c=OFF -DFEATURE_sql_sqlite=OFF -DFEATURE_direct2d=OFF \
        -DFEATURE_androiddeployqt=OFF -DFEATURE_windeployqt=OFF -DFEATURE_macdeployqt=OFF ;;
    *) echo "no recipe for $pkg" >&2; return 1 ;;
  esac
}

wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=("${all[@]}")
started=$(date +%s)
for pkg in "${all[@]}"; do
  # A package not named is still given to the others (its dependents among them) when
  # it was built before.
  case " ${wanted[*]} " in
    *" $pkg "*) ;;
    *)
      chosen=$(cat "$deps/src/$pkg.chosen" 2>/dev/null || true)
      [ -n "$chosen" ] && [ -f "$deps/${chosen%.dsc}-mingw64/.built" ] && prefix[$pkg]=$deps/${chosen%.dsc}-mingw64
      continue ;;
  esac
  src=$(source_of "$pkg")
  out=$deps/$(basename "$src")-mingw64
  prefix[$pkg]=$out
  # A second run (another checkout's tests) waits for a build of the same package that
  # is under way, up to a limit, instead of building it into the same folder.
  exec 8>"$deps/build/$pkg.lock"
  if ! flock -n 8; then
    echo "[deps] $pkg: another run is building it; waiting (at most 2 h)" >&2
    flock -w 7200 8 || { echo "[deps] $pkg: still being built by another run after 2 h" >&2; exit 1; }
  fi
  if [ -f "$out/.built" ]; then
    echo "[deps] $pkg: cached ($(basename "$src"))" >&2
    exec 8>&-
    continue
  fi
  echo "[deps] $pkg: building $(basename "$src") for Windows, about ${expected[$pkg]} min (log $deps/build/$pkg.log)" >&2
  t0=$(date +%s)
  rm -rf "$out"
  # The packages before it in the list must already be built.
  if ! build_one "$pkg" "$src" "$out"; then
    echo "[deps] $pkg did not build; the end of $deps/build/$pkg.log:" >&2
    tail -n 30 "$deps/build/$pkg.log" >&2
    exit 1
  fi
  t=$(( $(date +%s) - t0 ))
  touch "$out/.built"
  rm -rf "$deps/build/$pkg"
  echo "$(date -u +%FT%TZ) $(basename "$src") ${t}s jobs=$jobs" >>"$deps/timings.log"
  echo "[deps] $pkg: built in $((t / 60)) min $((t % 60)) s" >&2
  exec 8>&-
done
echo "[deps] ready after $(( $(date +%s) - started )) s" >&2
line=""
for pkg in "${all[@]}"; do [ -z "${prefix[$pkg]:-}" ] || line="$line $pkg=${prefix[$pkg]}"; done
echo "${line# }"
