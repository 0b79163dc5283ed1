#!/usr/bin/env bash
# Whole-process cost of the command line: `zelko-client version` beside
# `docker --version` (the CLI users compare us to), in one run.
# Usage: bench/cli-startup.sh [path/to/zelko-client]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
client=${1:-$root/build/src/app/zelko-client}
docker_bin=$(command -v docker || true)
if [ ! -x "$client" ]; then echo "build zelko-client first ($client)" >&2; exit 1; fi
if [ -z "$docker_bin" ]; then echo "docker CLI not found; comparing against nothing" >&2; fi

echo "== wall time (hyperfine) =="
if command -v hyperfine >/dev/null; then
  cmds=("$client version")
  [ -n "$docker_bin" ] && cmds+=("$docker_bin --version")
  hyperfine --warmup 5 --min-runs 50 -N "${cmds[@]}"
else
  echo "hyperfine missing (apt install hyperfine)"
fi

echo "== peak resident memory (/usr/bin/time) =="
peak() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1; }
best() {  # the smallest of five runs, in KiB
  local min=""
  for _ in 1 2 3 4 5; do
    local v; v=$(peak "$@")
    if [ -z "$min" ] || [ "$v" -lt "$min" ]; then min=$v; fi
  done
  echo "$min"
}
ours=$(best "$client" version)
printf '%-32s %8s KiB\n' "zelko-client version" "$ours"
if [ -n "$docker_bin" ]; then
  theirs=$(best "$docker_bin" --version)
  printf '%-32s %8s KiB\n' "docker --version" "$theirs"
fi
