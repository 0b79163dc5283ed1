#!/usr/bin/env bash
# The monitor's idle cost beside a minimal Qt Widgets window (the floor), in one run:
# resident memory, and CPU per minute of the monitor plus the children it starts,
# measured twice while it probes the container every second:
#   engine socket  DOCKER_HOST names the stand-in engine's socket, which answers from
#                  the stand-in docker's state: no process is started per probe;
#   CLI fallback   DOCKER_HOST names a socket nobody serves, so every probe falls back
#                  to `docker ps` (the stand-in docker).
# The container is the stand-in docker's healthy server, so every probe does its full
# work. All programs run on Qt's offscreen platform and are measured the same way: a
# fresh process, a warm-up (start-up work is left out of the CPU), then the CPU ticks
# of the process and its reaped children over the measured seconds and the resident
# size at their end. The three programs take turns, round after round, so a burst of
# load on the machine falls on all of them; each figure is the median of the rounds.
# Goals: at most 1.5 times the floor's memory; with the engine socket at most 0.5 % of
# one core (0.3 s of CPU per minute), the monitor and its children together.
# Usage: bench/monitor-footprint.sh [build-dir] [seconds per program (default 60)] [rounds (default 3)]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-60}
rounds=${3:-3}
warmup=5
cmake --build "$build" -j2 --target zelko-client monitor_floor stand_in_engine_server >/dev/null
client=$build/src/app/zelko-client
floor=$build/bench/monitor_floor
engine=$build/test-bin/stand_in_engine
tick=$(getconf CLK_TCK)
work=$(mktemp -d)
engine_pid=
cleanup() {
  if [ -n "$engine_pid" ]; then kill -TERM "$engine_pid" 2>/dev/null || true; wait "$engine_pid" 2>/dev/null || true; fi
  FAKE_DOCKER_STATE=$work/docker PATH="$build/test-bin:$PATH" docker stop devarizarar >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/docker" "$work/config/zelko-client"
# A session whose gateway refuses at once: the start-up login ends without network.
printf '{"gateway":"http://127.0.0.1:9","token":"bench"}' > "$work/config/zelko-client/controller-session.json"
export FAKE_DOCKER_STATE=$work/docker PATH="$build/test-bin:$PATH" XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=offscreen
unset DOCKER_CONTEXT
docker run -d --name devarizarar -p "$port:8090" vezozozaz/devarizarar:latest >/dev/null
"$engine" "$work/engine.sock" --docker-state "$work/docker" & engine_pid=$!
for _ in $(seq 50); do [ -S "$work/engine.sock" ] && break; sleep 0.1; done

# utime stime cutime cstime of a process, in clock ticks (fields 14-17 of its stat).
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13, $14 + $15}'; }

# Runs the program, and after the warm-up for the given seconds; prints:
# rss_kib peak_kib own_cpu_s children_cpu_s total_cpu_s
measure() {
  "$@" >/dev/null 2>&1 & local pid=$!
  sleep "$warmup"
  local own0 child0 own1 child1 rss hwm
  read -r own0 child0 < <(cpu_ticks "$pid")
  sleep "$seconds"
  read -r own1 child1 < <(cpu_ticks "$pid")
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
  hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")
  kill -TERM "$pid"; wait "$pid" 2>/dev/null || true
  awk -v r="$rss" -v h="$hwm" -v o="$((own1 - own0))" -v c="$((child1 - child0))" -v t="$tick" \
    'BEGIN { printf "%d %d %.2f %.2f %.2f\n", r, h, o / t, c / t, (o + c) / t }'
}

ps_calls() { grep -c '"ps"' "$work/docker/calls.jsonl" 2>/dev/null || true; }

# One line per round and program: rss peak own children total docker_ps
: >"$work/engine.txt" >"$work/cli.txt" >"$work/floor.txt"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for round in $(seq "$rounds"); do
  before=$(ps_calls)
  line=$(DOCKER_HOST="unix://$work/engine.sock" measure "$client" monitor --port "$port")
  echo "$line $(( $(ps_calls) - before ))" >>"$work/engine.txt"
  before=$(ps_calls)
  line=$(DOCKER_HOST="unix://$work/nobody.sock" measure "$client" monitor --port "$port")
  echo "$line $(( $(ps_calls) - before ))" >>"$work/cli.txt"
  echo "$(measure "$floor") -" >>"$work/floor.txt"
  echo "round $round of $rounds done (load $(cut -d' ' -f1-3 /proc/loadavg))" >&2
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# The median of each column of a file of rounds.
medians() {
  local cols=$(awk 'NR == 1 {print NF}' "$1") out=
  for col in $(seq "$cols"); do
    out+="$(awk -v c="$col" '{print $c}' "$1" | sort -g | awk '{v[NR] = $1} END {
      if (v[1] == "-") print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }') "
  done
  echo "$out"
}
read -r e_rss e_hwm e_cpu e_child e_total e_ps < <(medians "$work/engine.txt")
read -r c_rss c_hwm c_cpu c_child c_total c_ps < <(medians "$work/cli.txt")
read -r f_rss f_hwm f_cpu f_child f_total _ < <(medians "$work/floor.txt")

echo "load average (1, 5, 15 min): $load_before before, $load_after after; each figure the median of $rounds round(s)"
# Own and children's CPU are medians each; the share of a core is the median of their
# sums per round.
row() { # name rss peak own children total ps_calls
  awk -v n="$1" -v r="$2" -v h="$3" -v o="$4" -v c="$5" -v t="$6" -v p="$7" -v f="$f_rss" -v s="$seconds" 'BEGIN {
    printf "%-30s %9d %9d %7.2fx %12.3f %12.3f %10.3f %8s\n", n, r, h, r / f, o * 60 / s, c * 60 / s, t * 100 / s, p }'
}
printf '%-30s %9s %9s %8s %12s %12s %10s %8s\n' "program (${seconds} s after ${warmup} s)" "RSS KiB" "peak KiB" \
  "x floor" "own CPU s/min" "child s/min" "% of core" "docker ps"
row "monitor, engine socket" "$e_rss" "$e_hwm" "$e_cpu" "$e_child" "$e_total" "$e_ps"
row "monitor, CLI fallback" "$c_rss" "$c_hwm" "$c_cpu" "$c_child" "$c_total" "$c_ps"
row "floor (Qt Widgets window)" "$f_rss" "$f_hwm" "$f_cpu" "$f_child" "$f_total" "-"
echo "each round (RSS KiB/own CPU s/children CPU s):"
for side in engine cli floor; do
  printf '  %-7s %s\n' "$side" "$(awk '{printf "%s/%s/%s  ", $1, $3, $4}' "$work/$side.txt")"
done
awk -v e="$e_rss" -v c="$c_rss" -v f="$f_rss" -v et="$e_total" -v s="$seconds" 'BEGIN {
  ratio = (e > c ? e : c) / f
  core = et * 100 / s
  printf "memory: %.2f x the floor at most (goal at most 1.50: %s)\n", ratio, (ratio <= 1.5 ? "met" : "NOT met")
  printf "idle CPU with the engine socket: %.3f %% of one core (goal at most 0.5 %%: %s)\n", core, (core <= 0.5 ? "met" : "NOT met")
}'
