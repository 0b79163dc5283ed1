#!/usr/bin/env bash
# Builds the Debian package: installs what is missing, builds zelko-client without its
# tests and benchmarks into ${BUILD_DIR:-build-package} and runs cpack there. Prints the
# path of the .deb; install it with: sudo apt install ./zelko-client_<version>_<arch>.deb
# Extra arguments go to the CMake configure step (e.g. -DZELKO_PACKAGE_VERSION=1.2.0).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
# dpkg-shlibdeps (from dpkg-dev) names the shared libraries' packages as dependencies.
if ! command -v dpkg-shlibdeps >/dev/null; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends dpkg-dev >/dev/null
fi
build=${BUILD_DIR:-$root/build-package}
cmake -S "$root" -B "$build" -G Ninja -DZELKO_BUILD_TESTS=OFF \
  -DZELKO_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls -t "$build"/zelko-client_*.deb | head -n 1)
echo "$deb"
