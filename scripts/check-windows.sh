#!/usr/bin/env bash
# The Windows build for real: the whole program cross-built for 64-bit Windows with
# Debian's MinGW-w64 (scripts/windows-build.sh; its libraries from Debian's source
# packages, cached by version by scripts/windows-deps.sh), then under Wine:
#   1. the unit suites that need no POSIX facility (cmake/windows lists them), with
#      stand-in docker.exe, powershell.exe and cmd.exe;
#   2. the installer and the zip (scripts/package-windows.sh): a silent install into a
#      fresh prefix, `zelko-client.exe version` from the installed copy, the Start-menu
#      and uninstall entries, the uninstaller.
# Qt for Windows takes hours to build on a small machine, so it is built once per machine
# (scripts/windows-deps.sh qt6-base) and never started from here: without it in the
# cache the program is built without the monitor and the steps that need Qt are skipped
# with one line saying so.
#   scripts/check-windows.sh            install what is missing, build, run
#   WINDOWS_BUILD_DIR=...  WINDOWS_DEPS=...  the build folder and the dependency cache
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WINDOWS_BUILD_DIR:-$root/build-windows}
export WINDOWS_DEPS=${WINDOWS_DEPS:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/zelko-client-windows}
export JOBS=${JOBS:-2}
started=$(date +%s)
status=0

need=()
for pkg in g++-mingw-w64-x86-64-posix wine64 dpkg-dev cmake ninja-build perl make nsis zip; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "== installing ${need[*]} =="
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

gui=ON
if ! bash "$root/scripts/windows-deps.sh" --built qt6-base >/dev/null; then
  gui=OFF
  echo "skipped: the monitor, the installer and the zip need Qt for Windows, which is not in the cache" \
       "(bash scripts/windows-deps.sh qt6-base builds it once, about 150 min on a busy 2-core machine)"
fi
echo "== the whole program and its unit suites for Windows =="
WINDOWS_GUI=$gui WINDOWS_BUILD_DIR=$build bash "$root/scripts/windows-build.sh"
built=$(date +%s)
echo "built after $(( built - started )) s"
declare -A dep
for pair in $(cat "$build/deps.txt"); do dep[${pair%%=*}]=${pair#*=}; done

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
winpath() { local p=$1; echo "Z:${p//\//\\}"; }  # Wine shows the Linux root as drive Z:

echo "== unit suites under Wine =="
# The DLLs the tests import (Qt, the C++ runtime) by WINEPATH; libcurl, which is only
# ever loaded from the program's own folder, beside each suite.
host=x86_64-w64-mingw32
gccdir=$(dirname "$(${host}-gcc-posix -print-libgcc-file-name)")
export WINEPATH="$(winpath "$gccdir");$(winpath "/usr/$host/lib")"
if [ $gui = ON ]; then
  WINEPATH="$(winpath "${dep[qt6-base]}/bin");$WINEPATH"
  export QT_PLUGIN_PATH="$(winpath "${dep[qt6-base]}/plugins")" QT_QPA_PLATFORM=offscreen
fi
export ZELKO_WINDOWS_STAND_INS="$(winpath "$build/test-bin/windows")"
passed=0 skipped=0 failed=0
for exe in "$build"/tests/unit/*/*_tests.exe; do
  name=$(basename "$exe" .exe)
  cp "${dep[curl]}/bin/libcurl.dll" "$(dirname "$exe")/"
  if ! (cd "$(dirname "$exe")" && timeout 900 wine "$exe") >"$logs/$name.log" 2>&1; then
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
tested=$(date +%s)
echo "Windows unit tests under Wine: $passed passed, $skipped skipped, $failed failed" \
     "(build $(( built - started )) s, tests $(( tested - built )) s)"

if [ $gui = OFF ]; then
  echo "Windows check done after $(( $(date +%s) - started )) s (without the monitor and the installer)"
  exit $status
fi
echo "== installer under Wine =="
unset WINEPATH QT_PLUGIN_PATH QT_QPA_PLATFORM
dist=$build/dist
DIST_DIR=$dist WINDOWS_BUILD_DIR=$build bash "$root/scripts/package-windows.sh" >"$logs/package.log" 2>&1 ||
  { echo "packaging failed:"; tail -n 30 "$logs/package.log"; exit 1; }
version=$(cut -d';' -f2 "$build/generated/git_state.txt")
setup=$dist/zelko-client-$version-setup.exe
installed="$WINEPREFIX/drive_c/Program Files/ZELKO Client"
if ! timeout 300 wine "$setup" /S >"$logs/setup.log" 2>&1 || [ ! -f "$installed/zelko-client.exe" ]; then
  echo "the silent install did not put zelko-client.exe into C:\\Program Files\\ZELKO Client"
  cat "$logs/setup.log"; status=1
else
  echo "installed: $(cd "$installed" && find . -type f | wc -l) files"
  # A GUI-subsystem program writes to the handles it was given: a pipe here.
  out=$(timeout 120 wine "$installed/zelko-client.exe" version 2>&1 | tr -d '\r') || true
  echo "$out"
  if ! grep -q "^devarizarar $version\$" <<<"$out" || ! grep -q "^  os/arch : windows/amd64\$" <<<"$out"; then
    echo "zelko-client.exe version did not print the version $version"; status=1
  fi
  lnk=$(find "$WINEPREFIX/drive_c" -name "ZELKO Client.lnk" | head -n 1)
  [ -n "$lnk" ] || { echo "no Start-menu entry \"ZELKO Client\""; status=1; }
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZELKO Client' /v DisplayName \
    >"$logs/reg.log" 2>&1 || { echo "no entry in the installed programs"; status=1; }
  timeout 300 wine "$installed/uninstall.exe" /S >"$logs/uninstall.log" 2>&1 || true
  # The uninstaller copies itself to the temporary folder and returns at once.
  for _ in $(seq 1 60); do [ -e "$installed" ] || break; sleep 1; done
  if [ -e "$installed" ]; then
    echo "the uninstaller left: $(cd "$installed" && find . | head -n 5)"; status=1
  else
    echo "uninstalled: the folder is gone"
  fi
fi
echo "Windows check done after $(( $(date +%s) - started )) s"
exit $status
