#!/usr/bin/env bash
# Fetches and unpacks a Debian source package through a private apt configuration whose
# deb-src entries are derived from the machine's own apt sources, so the machine's
# configuration stays as it is and no archive address is written down here.
#   scripts/windows-apt-source.sh DIR PACKAGE   -> prints the unpacked source folder
# DIR keeps the private apt state (DIR/apt) and the downloaded sources (DIR/src).
set -euo pipefail
dir=$1 pkg=$2
apt_dir=$dir/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/parts" "$dir/src"
opts=(-o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/parts"
      -o Dir::State::Lists="$apt_dir/lists" -o APT::Sandbox::User=root)

# The distribution's own entries only (their suites start with this release's codename):
# a third-party repository seldom publishes sources, and one missing index fails apt.
derive_sources() {
  local suite
  suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$suite" ] || { echo "no VERSION_CODENAME in /etc/os-release" >&2; return 1; }
  : >"$apt_dir/sources.list.new"
  if [ -f /etc/apt/sources.list ]; then
    # One-line form: "deb [options] URI SUITE COMPONENT..." becomes "deb-src ...".
    awk -v s="$suite" '$1 == "deb" {
        i = 2; if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        if (index($(i + 1), s) == 1) { $1 = "deb-src"; print } }' /etc/apt/sources.list \
      >>"$apt_dir/sources.list.new"
  fi
  rm -f "$apt_dir/parts"/*
  local f n=0
  for f in /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v s="$suite" '$1 == "deb" {
        i = 2; if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        if (index($(i + 1), s) == 1) { $1 = "deb-src"; print } }' "$f" >>"$apt_dir/sources.list.new"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    n=$((n + 1))
    # deb822 form: stanzas separated by blank lines; a stanza of type deb whose suites
    # belong to this release is kept with the type deb-src.
    awk -v s="$suite" '
      function flush() {
        if (keep && types ~ /(^| )deb( |$)/ && enabled) { printf "%s\n", block }
        block = ""; keep = 0; types = ""; enabled = 1 }
      BEGIN { RS = "\n"; enabled = 1 }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      {
        line = $0
        if (tolower($1) == "types:") { types = ""; for (i = 2; i <= NF; i++) types = types " " $i
                                       sub(/^ /, "", types); line = "Types: deb-src" }
        if (tolower($1) == "suites:") { for (i = 2; i <= NF; i++) if (index($i, s) == 1) keep = 1 }
        if (tolower($1) == "enabled:" && tolower($2) == "no") enabled = 0
        block = block line "\n"
      }
      END { flush() }' "$f" >"$apt_dir/parts/derived-$n.sources"
  done
  mv "$apt_dir/sources.list.new" "$apt_dir/sources.list"
  if ! grep -qs . "$apt_dir/sources.list" "$apt_dir/parts"/*.sources; then
    echo "the machine's apt sources name no entry for $suite to derive a deb-src entry from" >&2
    return 1
  fi
  apt-get "${opts[@]}" update -qq >&2
}

# Several builds may fetch at once (the background Qt build and the others).
exec 9>"$apt_dir/lock"
flock -w 1800 9 || { echo "another fetch holds $apt_dir/lock for over 30 minutes" >&2; exit 1; }
[ -s "$apt_dir/sources.list" ] || [ -n "$(ls "$apt_dir/parts" 2>/dev/null)" ] || derive_sources
[ -n "$(ls "$apt_dir/lists" 2>/dev/null | grep -v '^partial$\|^lock$')" ] || derive_sources

# The version chosen once is kept (its name in src/PACKAGE.chosen) until the cache is cleared.
download() {  # -> the .dsc's name
  local v
  # The newest version first; a mirror that lacks its files (a 404 on a version the index
  # still lists) gets the next older one.
  for v in $(apt-cache "${opts[@]}" showsrc "$pkg" 2>/dev/null | sed -n 's/^Version: //p' |
             sort -u | sort -r -V); do
    if (cd "$dir/src" && apt-get "${opts[@]}" source --download-only -qq "$pkg=$v" >/dev/null 2>&1); then
      echo "${pkg}_${v#*:}.dsc"
      return 0
    fi
    echo "$pkg $v could not be downloaded; trying an older version" >&2
  done
  # A mirror that has a version's .dsc and upstream tarball but lost its Debian tarball:
  # the upstream source alone (apt checked both files against the signed index), without
  # Debian's patches, said on the progress output.
  for v in $(apt-cache "${opts[@]}" showsrc "$pkg" 2>/dev/null | sed -n 's/^Version: //p' |
             sort -u | sort -r -V); do
    local dsc="${pkg}_${v#*:}.dsc" upstream=${v#*:}
    upstream=${upstream%-*}
    if [ -f "$dir/src/$dsc" ] && ls "$dir/src/${pkg}_${upstream}.orig.tar."* >/dev/null 2>&1; then
      echo "$pkg $v: the archive lacks its Debian tarball; using the upstream source without Debian's patches" >&2
      echo "$dsc"
      return 0
    fi
  done
  return 1
}
chosen=$(cat "$dir/src/$pkg.chosen" 2>/dev/null || true)
if [ -z "$chosen" ] || [ ! -f "$dir/src/$chosen" ]; then
  # A stale index names versions the archive no longer has: derive and refresh it once.
  chosen=$(download) || { derive_sources && chosen=$(download); } ||
    { echo "no version of the source package $pkg could be downloaded" >&2; exit 1; }
  echo "$chosen" >"$dir/src/$pkg.chosen"
fi
dsc=$dir/src/$chosen
out=$dir/src/$(basename "$dsc" .dsc)
if [ ! -f "$out/.unpacked" ]; then
  rm -rf "$out"
  # apt checked the files against the signed index's sums; dpkg-source applies Debian's patches.
  if ! (cd "$dir/src" && dpkg-source --no-check -x "$(basename "$dsc")" "$(basename "$out")" >&2); then
    # Only the upstream tarball is here (see download): unpacked as it is.
    orig=$(ls "$dir/src/${pkg}_"*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -n 1)
    [ -n "$orig" ] || { echo "cannot unpack $dsc" >&2; exit 1; }
    rm -rf "$out" && mkdir -p "$out"
    tar -xf "$orig" -C "$out" --strip-components=1
    touch "$out/.without-debian-patches"
  fi
  touch "$out/.unpacked"
fi
echo "$out"
