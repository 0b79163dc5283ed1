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
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 200); do (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0; sleep 0.05; done; echo "port $1 did not open" >&2; exit 1; }

upstream=$(free_port)
"$build/test-bin/stand_in_provider" openai "$upstream" >/dev/null &
pids+=($!)
wait_port "$upstream"

proxy_port=$(free_port)
cat >"$work/config.yaml" <<YAML
host: "127.0.0.1"
port: $proxy_port
auth-dir: "$work/auth"
openai-compatibility:
  - name: "stand-in"
    base-url: "http://127.0.0.1:$upstream/v1"
    api-keys: ["bench-key"]
    models: [{name: "gpt-stand-in"}]
YAML
"$build/bench/proxy_serve" "$work/config.yaml" "$workers" 2>"$work/proxy.log" &
pids+=($!)
wait_port "$proxy_port"

nginx_port=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes $workers;
error_log $work/nginx/error.log warn;
pid $work/nginx/nginx.pid;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  client_max_body_size 32m;
  upstream provider { server 127.0.0.1:$upstream; keepalive 64; }
  server {
    listen 127.0.0.1:$nginx_port;
    location / {
      proxy_pass http://provider;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Authorization "Bearer bench-key";
      proxy_buffering off;
    }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
pids+=($!)
wait_port "$nginx_port"

cat >"$work/chat.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"model":"gpt-stand-in","messages":[{"role":"user","content":"hi"}]}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer bench-key"
LUA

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
