#!/usr/bin/env bash
# The monitor's resident memory and CPU time over a run with its one-second health
# probe, beside a minimal Qt Widgets window (the floor). The container is the
# stand-in docker's healthy server, so every probe does its full work: one `docker ps`
# and one HTTP request. Both programs run on Qt's offscreen platform.
# Goal: at most 1.5 times the floor's memory; the probe's CPU is reported per probe.
# Usage: bench/monitor-footprint.sh [build-dir] [seconds (default 60)]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-60}
cmake --build "$build" -j2 --target zelko-client monitor_floor >/dev/null
client=$build/src/app/zelko-client
floor=$build/bench/monitor_floor
tick=$(getconf CLK_TCK)
work=$(mktemp -d)
cleanup() {
  FAKE_DOCKER_STATE=$work/docker PATH="$build/test-bin:$PATH" docker stop devarizarar >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/docker" "$work/config/zelko-client"
# A session whose gateway refuses at once: the start-up login ends without network.
printf '{"gateway":"http://127.0.0.1:9","token":"bench"}' > "$work/config/zelko-client/controller-session.json"
export FAKE_DOCKER_STATE=$work/docker PATH="$build/test-bin:$PATH" XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=offscreen
docker run -d --name devarizarar -p "$port:8090" vezozozaz/devarizarar:latest >/dev/null

# Runs the program for the time and prints: rss_kib peak_kib own_cpu_s children_cpu_s
measure() {
  "$@" >/dev/null 2>&1 & local pid=$!
  sleep "$seconds"
  local rss hwm stat
  rss=$(awk '/^VmRSS/ {print $2}' /proc/$pid/status)
  hwm=$(awk '/^VmHWM/ {print $2}' /proc/$pid/status)
  # Fields after the command name: utime stime cutime cstime are 14-17 of the line.
  stat=$(sed 's/^.*) //' /proc/$pid/stat)
  local ut st cut cst
  read -r ut st cut cst < <(echo "$stat" | awk '{print $12, $13, $14, $15}')
  kill -TERM $pid; wait $pid 2>/dev/null || true
  awk -v r="$rss" -v h="$hwm" -v u="$ut" -v s="$st" -v cu="$cut" -v cs="$cst" -v t="$tick" \
    'BEGIN { printf "%d %d %.2f %.2f\n", r, h, (u+s)/t, (cu+cs)/t }'
}

calls_before=$(grep -c '"ps"' "$work/docker/calls.jsonl" 2>/dev/null || true)
read -r m_rss m_hwm m_cpu m_child < <(measure "$client" monitor --port "$port")
calls_after=$(grep -c '"ps"' "$work/docker/calls.jsonl" 2>/dev/null || true)
probes=$((calls_after - calls_before))
read -r f_rss f_hwm f_cpu f_child < <(measure "$floor")

printf '%-26s %10s %10s %12s %16s\n' "program ($seconds s)" "RSS KiB" "peak KiB" "CPU s (own)" "CPU s (children)"
printf '%-26s %10s %10s %12s %16s\n' "zelko-client monitor" "$m_rss" "$m_hwm" "$m_cpu" "$m_child"
printf '%-26s %10s %10s %12s %16s\n' "floor (Qt Widgets window)" "$f_rss" "$f_hwm" "$f_cpu" "$f_child"
awk -v m="$m_rss" -v f="$f_rss" -v mc="$m_cpu" -v fc="$f_cpu" -v ch="$m_child" -v p="$probes" 'BEGIN {
  ratio = m / f
  printf "memory: %.2f x the floor (goal at most 1.50: %s)\n", ratio, (ratio <= 1.5 ? "met" : "NOT met")
  if (p > 0) {
    printf "probes (docker ps calls, health and failover): %d\n", p
    printf "CPU per probe: %.2f ms in the monitor, %.2f ms in the docker tool it starts\n", (mc - fc) * 1000 / p, ch * 1000 / p
  }
}'
