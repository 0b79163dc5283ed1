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
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
# Under callgrind a start takes a while on a busy machine.
wait_port() { for _ in $(seq 2400); do (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0; sleep 0.05; done; echo "port $1 did not open" >&2; tail -5 "$work"/*.log >&2; exit 1; }

upstream=$(free_port)
"$build/test-bin/stand_in_provider" openai "$upstream" >/dev/null &
pids+=($!)
wait_port "$upstream"

cat >"$work/chat.lua" <<'LUA'
wrk.method = "POST"
wrk.body = '{"model":"gpt-stand-in","messages":[{"role":"user","content":"hi"}]}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer bench-key"
LUA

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
  (cd "$work/proxy" && exec valgrind --tool=callgrind --compress-strings=no --compress-pos=no "$build/bench/proxy_serve" "$work/config.yaml" "$workers") \
    2>"$work/proxy.log" &
  proxy_pid=$!
  pids+=($proxy_pid)
  wait_port "$proxy_port"
  measure proxy "$proxy_port" "$proxy_pid"
fi

if [[ $sides == both || $sides == nginx ]]; then
  nginx_port=$(free_port)
  mkdir -p "$work/nginx"
  cat >"$work/nginx.conf" <<CONF
error_log $work/nginx-error.log warn;
pid $work/nginx.pid;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/body;
  proxy_temp_path $work/ptemp;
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
  (cd "$work/nginx" && exec valgrind --tool=callgrind --compress-strings=no --compress-pos=no nginx -p "$work" -c "$work/nginx.conf" \
    -g 'daemon off; master_process off;') 2>"$work/nginx.log" &
  nginx_pid=$!
  pids+=($nginx_pid)
  wait_port "$nginx_port"
  measure nginx "$nginx_port" "$nginx_pid"
fi
