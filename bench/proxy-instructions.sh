#!/usr/bin/env bash
# CPU instructions the model-API proxy spends per request, beside nginx as a plain reverse
# proxy in front of the same stand-in provider: each runs under callgrind, gets a warm-up
# of wrk load, then its counters are zeroed, wrk sends the measured load (small
# non-streaming chat request, keep-alive) and the counters are dumped. The count does not
# move with the machine's other load, unlike requests per second.
#
#   bench/proxy-instructions.sh [build-dir] [seconds] [connections] [proxy|nginx|both]
#
# Few connections by default: under callgrind every answer takes tens of times longer,
# and with many connections waiting the proxy's answers pass the 20 ms after which it
# starts watching the client for a disconnect, which real runs of this load never reach.
# Needs valgrind, wrk and nginx-light. nginx runs as one process (no master, one worker);
# the proxy with WORKERS worker threads (2 by default). KEEP=dir keeps the callgrind
# profiles there for callgrind_annotate.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-20}
connections=${3:-4}
sides=${4:-both}
workers=${WORKERS:-2}
. "$root/bench/lib/proxy-bench.sh"
# Under callgrind a start takes a while on a busy machine.
slow_start=2400

start_stand_in "$build" "$slow_start"
write_chat_lua "$work/chat.lua"

# measure <name> <port> <pid>: warm-up, zero, measured load, dump; prints the result line.
measure() {
  local name=$1 port=$2 pid=$3
  wrk -t2 -c"$connections" -d3s -s "$work/chat.lua" "http://127.0.0.1:$port/v1/chat/completions" >/dev/null
  callgrind_control -z "$pid" >/dev/null 2>&1
  wrk -t2 -c"$connections" -d"${seconds}s" --timeout 10s -s "$work/chat.lua" \
    "http://127.0.0.1:$port/v1/chat/completions" >"$work/wrk-$name.txt"
  callgrind_control -d "$pid" >/dev/null 2>&1
  sleep 0.5
  local out requests errors ir
  out=$(ls -t "$work/$name"/callgrind.out.* | head -1)
  requests=$(awk '/requests in/ {print $1}' "$work/wrk-$name.txt")
  errors=$(awk '/Non-2xx|Socket errors/ {print}' "$work/wrk-$name.txt" | tr '\n' ' ')
  ir=$(awk '/^(summary|totals):/ {print $2; exit}' "$out")
  printf '%-6s %10s %14s %12s  %s\n' "$name" "$requests" "$ir" "$((ir / requests))" "${errors:-no errors}"
  if [[ -n ${KEEP:-} ]]; then mkdir -p "$KEEP" && cp "$out" "$KEEP/callgrind.$name"; fi
}

echo "wrk: ${seconds}s measured after a 3s warm-up, $connections connections, 2 threads"
printf '%-6s %10s %14s %12s\n' "" "requests" "instructions" "per request"

if [[ $sides == both || $sides == proxy ]]; then
  proxy_port=$(free_port)
  mkdir -p "$work/proxy"
  write_proxy_config "$work/config.yaml" "$proxy_port" "$upstream" '"bench-key"' '{name: "gpt-stand-in"}'
  (cd "$work/proxy" && exec valgrind --tool=callgrind --compress-strings=no --compress-pos=no "$build/bench/proxy_serve" "$work/config.yaml" "$workers") \
    2>"$work/proxy.log" &
  proxy_pid=$!
  pids+=($proxy_pid)
  wait_port "$proxy_port" "$slow_start"
  measure proxy "$proxy_port" "$proxy_pid"
fi

if [[ $sides == both || $sides == nginx ]]; then
  nginx_port=$(free_port)
  mkdir -p "$work/nginx"
  write_nginx_config "$work/nginx.conf" "$work/nginx" "$nginx_port" "$upstream"
  (cd "$work/nginx" && exec valgrind --tool=callgrind --compress-strings=no --compress-pos=no nginx -p "$work" -c "$work/nginx.conf" \
    -g 'daemon off; master_process off;') 2>"$work/nginx.log" &
  nginx_pid=$!
  pids+=($nginx_pid)
  wait_port "$nginx_port" "$slow_start"
  measure nginx "$nginx_port" "$nginx_pid"
fi
