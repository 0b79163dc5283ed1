#!/usr/bin/env bash
# Builds the Windows installer and the portable zip of ZELKO Client from this checkout:
#   dist/zelko-client-<version>-setup.exe      (NSIS; /S installs silently)
#   dist/zelko-client-<version>-windows-x64.zip
# <version> is the text `zelko-client version` prints. The program is cross-built by
# scripts/windows-build.sh (its dependencies from Debian's sources, cached by version).
#   DIST_DIR=...  where the two files go      WINDOWS_BUILD_DIR=...  the build folder
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${WINDOWS_BUILD_DIR:-$root/build-windows}
dist=${DIST_DIR:-$root/dist}
host=x86_64-w64-mingw32

need=()
for pkg in nsis zip binutils-mingw-w64-x86-64; do dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg"); done
if [ ${#need[@]} -gt 0 ]; then
  echo "== installing ${need[*]} =="
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
fi

echo "== building zelko-client.exe =="
WINDOWS_BUILD_DIR=$build bash "$root/scripts/windows-build.sh" zelko-client
declare -A dep
for pair in $(cat "$build/deps.txt"); do dep[${pair%%=*}]=${pair#*=}; done
version=$(cut -d';' -f2 "$build/generated/git_state.txt")
[ -n "$version" ] || { echo "no version in $build/generated/git_state.txt" >&2; exit 1; }

echo "== staging $version =="
stage=$build/stage
rm -rf "$stage" && mkdir -p "$stage"
cp "$build/src/app/zelko-client.exe" "$build/src/host/zelko-console-interrupt.exe" "$stage/"
qt=${dep[qt6-base]:-}
if [ -n "$qt" ]; then
  mkdir -p "$stage/plugins/platforms" "$stage/plugins/styles"
  cp "$qt/plugins/platforms/qwindows.dll" "$stage/plugins/platforms/"
  cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/plugins/styles/"
fi
# libcurl is loaded by name at the first transfer, so no import names it.
cp "${dep[curl]}/bin/libcurl.dll" "$stage/"
# Every DLL the staged programs and plugins import that is not part of Windows: Qt's, the
# C++ runtime's and their own imports in turn.
search=(${qt:+"$qt/bin"} "/usr/lib/gcc/$host/$(basename "$(dirname "$(${host}-gcc-posix -print-libgcc-file-name)")")"
        "/usr/$host/lib" "${dep[curl]}/bin")
declare -A seen
shopt -s nullglob
queue=("$stage"/*.exe "$stage"/*.dll "$stage"/plugins/*/*.dll)
while [ ${#queue[@]} -gt 0 ]; do
  file=${queue[0]}
  queue=("${queue[@]:1}")
  for name in $(${host}-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p'); do
    key=${name,,}
    [ -z "${seen[$key]:-}" ] || continue
    seen[$key]=1
    for dir in "${search[@]}"; do
      if [ -f "$dir/$name" ]; then
        [ -f "$stage/$name" ] || { cp "$dir/$name" "$stage/"; queue+=("$stage/$name"); }
        break
      fi
    done
  done
done
(cd "$stage" && find . -type f | sort)

echo "== installer and zip =="
mkdir -p "$dist"
files=$build/installer-files.nsh
{
  echo '!ifdef INSTALLING'
  (cd "$stage" && find . -type d | sort) | while read -r d; do
    rel=${d#./}; [ "$d" = . ] && rel=""
    win=${rel//\//\\}
    echo "  SetOutPath \"\$INSTDIR${win:+\\$win}\""
    (cd "$stage/$d" && find . -maxdepth 1 -type f | sort) | while read -r f; do
      echo "  File \"$stage/${rel:+$rel/}${f#./}\""
    done
  done
  echo '  SetOutPath "$INSTDIR"'
  echo '!else'
  (cd "$stage" && find . -type f | sort) | while read -r f; do
    rel=${f#./}; echo "  Delete \"\$INSTDIR\\${rel//\//\\}\""
  done
  (cd "$stage" && find . -mindepth 1 -type d | sort -r) | while read -r d; do
    rel=${d#./}; echo "  RMDir \"\$INSTDIR\\${rel//\//\\}\""
  done
  echo '!endif'
} >"$files"
setup=$dist/zelko-client-$version-setup.exe
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DFILES="$files" -DOUTFILE="$setup" \
  "$root/packaging/windows/installer.nsi"
zipfile=$dist/zelko-client-$version-windows-x64.zip
rm -f "$zipfile"
rm -rf "$build/zip" && mkdir -p "$build/zip" && cp -a "$stage" "$build/zip/zelko-client-$version"
(cd "$build/zip" && zip -q -r -X "$zipfile" "zelko-client-$version")
ls -l "$setup" "$zipfile"
