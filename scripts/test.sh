#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
# A full disk shows up late and far from its cause (a tool that cannot write its files):
# a clean build, its tests, the Windows build and Wine take about 6 GiB.
free_kib=$(df -Pk "$root" 2>/dev/null | awk 'NR == 2 { print $4 }' || true)
if [ -n "$free_kib" ] && [ "$free_kib" -lt $((8 * 1024 * 1024)) ]; then
  echo "warning: only $((free_kib / 1024)) MiB free beside $root; the build and its tests need about 6 GiB" >&2
fi
# The real-engine suite runs Debian's engine (docker.io); a machine with another engine
# package (docker-ce, moby) keeps it, and the suite says why it skips.
if ! dpkg-query -W -f='${Status}\n' docker.io docker-ce moby-engine 2>/dev/null | grep -q 'install ok installed'; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  echo "installing: docker.io" >&2
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends docker.io >/dev/null ||
    echo "warning: could not install docker.io; the real-engine suite will be skipped" >&2
fi
# CI builds with warnings as errors.
BUILD_DIR=$build bash "$root/scripts/build.sh" -DZELKO_BUILD_TESTS=ON -DZELKO_WERROR=ON
status=0
# The library graph keeps the deployments apart (cmake --graphviz).
echo "== module dependencies =="
BUILD_DIR=$build bash "$root/scripts/check-modules.sh" || status=$?
ctest --test-dir "$build" --output-on-failure -j "${JOBS:-$(nproc)}" --timeout 600 || status=$?
# The README's picture of the monitor, rendered from this build under Xvfb (two minutes
# at most), so it never shows an older window.
echo "== docs/monitor.png =="
bash "$root/src/monitor/tools/screenshot.sh" "$build" "$root/docs/monitor.png" || status=$?
# The Windows forms for real: the non-GUI libraries and their tests cross-compiled with
# MinGW-w64 and run under Wine (about 8 minutes on a busy machine, less with its caches).
echo "== Windows build under Wine =="
bash "$root/scripts/check-windows.sh" || status=$?
# A short bounded run of every fuzz target (clang-19, libFuzzer, ASan and UBSan).
echo "== fuzz targets, ${FUZZ_SECONDS:-15} s each =="
bash "$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-15}" || status=$?
exit $status
