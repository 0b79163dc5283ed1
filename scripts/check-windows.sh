#!/usr/bin/env bash
# Compiles the non-GUI libraries for Windows with the MinGW-w64 cross compiler, as a
# check that the Windows forms build. Nothing is linked: the header-only libraries and
# the declarations of libssh and OpenSSL (from the Debian headers) are all the cross
# compiler gets, so targets that need other libraries' headers are skipped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cxx=$(command -v x86_64-w64-mingw32-g++-posix || true)
if [ -z "$cxx" ]; then
  echo "x86_64-w64-mingw32-g++-posix missing (apt install g++-mingw-w64-x86-64-posix)" >&2
  exit 1
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# The Debian include folder holds glibc headers too; expose only the header-only libraries.
mkdir -p "$out/include"
for lib in fmt nlohmann libssh; do ln -s "/usr/include/$lib" "$out/include/$lib"; done
# OpenSSL keeps its configuration headers in the architecture's folder.
mkdir -p "$out/include/openssl"
ln -s /usr/include/openssl/* /usr/include/x86_64-linux-gnu/openssl/* "$out/include/openssl/"
mkdir -p "$out/generated"
cp "$root/cmake/build_stamps.h" "$out/generated/build_stamps.h"
sed 's/@[A-Z_]*@/x/' "$root/cmake/settings.h.in" > "$out/generated/settings.h"
flags=(-std=c++23 -Wall -Wextra -Werror -DFMT_HEADER_ONLY -DUNICODE -D_UNICODE -D_WIN32_WINNT=0x0A00
       -I"$out/include" -I"$out/generated")
for dir in "$root"/src/*/include; do flags+=(-I"$dir"); done

# Each listed source compiled for Windows; the POSIX forms are left out.
sources=()
for f in "$root"/src/{common,platform,server,installer,cloud,commands,cpamp}/*.cpp; do
  [ -f "$f" ] || continue
  case "$f" in *_posix.cpp) continue ;; esac
  sources+=("$f")
done
status=0
for f in "${sources[@]}"; do
  if ! "$cxx" "${flags[@]}" -c "$f" -o "$out/$(basename "$f").o" 2>"$out/err"; then
    echo "FAILED: ${f#$root/}"
    head -n 20 "$out/err"
    status=1
  fi
done
[ $status -eq 0 ] && echo "windows build check: ${#sources[@]} sources compiled"
exit $status
