#!/usr/bin/env bash
# The model-API proxy beside Debian's nginx as a plain reverse proxy, both in front of the
# same stand-in OpenAI-shaped provider: requests per second and latency percentiles with
# wrk (small non-streaming chat request, keep-alive), and the time to the first streamed
# body byte (direct, through the proxy, through nginx).
#
#   bench/proxy-vs-nginx.sh [build-dir] [seconds] [connections]
#
# Needs nginx-light and wrk; both sides get the same number of worker threads.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
seconds=${2:-10}
connections=${3:-50}
workers=${WORKERS:-2}
. "$root/bench/lib/proxy-bench.sh"

start_stand_in "$build"

proxy_port=$(free_port)
write_proxy_config "$work/config.yaml" "$proxy_port" "$upstream" '"bench-key"' '{name: "gpt-stand-in"}'
"$build/bench/proxy_serve" "$work/config.yaml" "$workers" 2>"$work/proxy.log" &
pids+=($!)
wait_port "$proxy_port"

nginx_port=$(free_port)
mkdir -p "$work/nginx"
write_nginx_config "$work/nginx/nginx.conf" "$work/nginx" "$nginx_port" "$upstream" "$workers"
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)
wait_port "$nginx_port"

write_chat_lua "$work/chat.lua"

run_wrk() {
  wrk -t2 -c"$connections" -d"${seconds}s" --latency -s "$work/chat.lua" "http://127.0.0.1:$1/v1/chat/completions" >"$work/wrk-$2.txt"
  local rps p50 p90 p99 errors
  rps=$(awk '/Requests\/sec/ {print $2}' "$work/wrk-$2.txt")
  p50=$(awk '$1=="50%" {print $2}' "$work/wrk-$2.txt")
  p90=$(awk '$1=="90%" {print $2}' "$work/wrk-$2.txt")
  p99=$(awk '$1=="99%" {print $2}' "$work/wrk-$2.txt")
  errors=$(awk '/Non-2xx|Socket errors/ {print}' "$work/wrk-$2.txt" | tr '\n' ' ')
  printf '%-8s %12s %10s %10s %10s  %s\n' "$2" "$rps" "$p50" "$p90" "$p99" "${errors:-no errors}"
}

echo "wrk: ${seconds}s, $connections connections, 2 threads; $workers worker threads each"
printf '%-8s %12s %10s %10s %10s\n' "" "requests/s" "p50" "p90" "p99"
run_wrk "$upstream" direct
run_wrk "$proxy_port" proxy
run_wrk "$nginx_port" nginx

echo
echo "time to the first streamed byte, 500 requests on one connection (microseconds)"
printf '%-8s %8s %8s\n' "" "median" "p99"
for side in direct:$upstream proxy:$proxy_port nginx:$nginx_port; do
  read -r median p99 < <(/usr/bin/python3 "$root/bench/first_byte.py" "${side#*:}" /v1/chat/completions 520)
  printf '%-8s %8s %8s\n' "${side%%:*}" "$median" "$p99"
done
