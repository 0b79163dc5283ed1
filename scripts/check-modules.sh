#!/usr/bin/env bash
# Checks the library graph that CMake itself reports (cmake --graphviz): the cloud and
# the local deployment each depend on server, and neither depends on the other, neither
# directly nor through another library.
#
#   scripts/check-modules.sh            configures ${BUILD_DIR:-build} to get the graph
#   scripts/check-modules.sh deps.dot   checks a graph written earlier
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -gt 0 ]; then
  dot=$1
else
  build=${BUILD_DIR:-$root/build}
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
  cmake -S "$root" -B "$build" --graphviz="$out/deps.dot" >/dev/null
  dot=$out/deps.dot
fi

# Every edge, as "from to": CMake writes each one with a "// from -> to" comment.
declare -A out_edges=()
while read -r from to; do
  out_edges[$from]+=" $to"
done < <(sed -n 's|.*-> "[^"]*".*// \([^ ]*\) -> \([^ ]*\)$|\1 \2|p' "$dot")

# Whether target "to" is reachable from "from" along the edges.
reaches() {
  local from=$1 to=$2 next
  local -A seen=([$from]=1)
  local queue=("$from")
  while [ ${#queue[@]} -gt 0 ]; do
    local node=${queue[0]}
    queue=("${queue[@]:1}")
    for next in ${out_edges[$node]:-}; do
      [ "$next" = "$to" ] && return 0
      [ -n "${seen[$next]:-}" ] && continue
      seen[$next]=1
      queue+=("$next")
    done
  done
  return 1
}

status=0
require() {  # from to
  if [[ " ${out_edges[$1]:-} " == *" $2 "* ]]; then
    echo "ok: $1 depends on $2"
  else
    echo "FAILED: $1 does not depend on $2 directly" >&2
    status=1
  fi
}
forbid() {  # from to
  if reaches "$1" "$2"; then
    echo "FAILED: $1 depends on $2" >&2
    status=1
  else
    echo "ok: $1 does not depend on $2"
  fi
}

require cloud server
require installer server
forbid cloud installer
forbid installer cloud
forbid server installer
forbid server cloud
exit $status
