#!/usr/bin/env bash
# The model-API proxy beside Debian's nginx as a plain reverse proxy, both in front of the
# same stand-in OpenAI-shaped provider: requests per second and latency percentiles with
# wrk (small non-streaming chat request, keep-alive), and the time to the first streamed
# body byte (direct, through the proxy, through nginx). Two more rows show the proxy on
# the same load where nginx has no counterpart: the chat request translated for a
# stand-in Claude provider (proxy-tr), and a Responses API request passed through
# (proxy-rs).
#
#   bench/proxy-vs-nginx.sh [build-dir] [seconds] [connections] [rounds]
#
# With rounds above 1, the proxy and nginx then run that many more times each, in turns
# whose order swaps every round (a VM's speed drifts over minutes, which a fixed order would
# charge to one side), each with the CPU time its server spent per request; the means and
# the median of the per-round ratios close the table.
#
# Needs nginx-light and wrk; both sides get the same number of worker threads.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
seconds=${2:-10}
connections=${3:-50}
rounds=${4:-1}
workers=${WORKERS:-2}
. "$root/bench/lib/proxy-bench.sh"

start_stand_in "$build"
claude_upstream=$(free_port)
"$build/test-bin/stand_in_provider" claude "$claude_upstream" >/dev/null &
pids+=($!)
wait_port "$claude_upstream"

proxy_port=$(free_port)
write_proxy_config "$work/config.yaml" "$proxy_port" "$upstream" '"bench-key"' '{name: "gpt-stand-in"}'
cat >>"$work/config.yaml" <<YAML
claude-api-key:
  - api-key: "bench-claude-key"
    base-url: "http://127.0.0.1:$claude_upstream"
    models: [{name: "claude-stand-in"}]
YAML
"$build/bench/proxy_serve" "$work/config.yaml" "$workers" 2>"$work/proxy.log" &
proxy_pid=$!
pids+=($proxy_pid)
wait_port "$proxy_port"

nginx_port=$(free_port)
mkdir -p "$work/nginx"
write_nginx_config "$work/nginx/nginx.conf" "$work/nginx" "$nginx_port" "$upstream" "$workers"
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
pids+=($nginx_pid)
wait_port "$nginx_port"

write_chat_lua "$work/chat.lua"
sed 's/"gpt-stand-in"/"claude-stand-in"/' "$work/chat.lua" >"$work/translated.lua"
sed 's/"messages":\[{"role":"user","content":"hi"}\]/"input":"hi"/' "$work/chat.lua" >"$work/responses.lua"

# wrk_chat <port> <output> [wrk option...]: the chat load against one server (LUA and
# TARGET choose another request).
wrk_chat() {
  local port=$1 out=$2
  shift 2
  wrk -t2 -c"$connections" -d"${seconds}s" "$@" -s "${LUA:-$work/chat.lua}" \
    "http://127.0.0.1:$port${TARGET:-/v1/chat/completions}" >"$out"
}

run_wrk() {
  wrk_chat "$1" "$work/wrk-$2.txt" --latency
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
LUA=$work/translated.lua run_wrk "$proxy_port" proxy-tr
LUA=$work/responses.lua TARGET=/v1/responses run_wrk "$proxy_port" proxy-rs

# CPU time (user and system, in clock ticks) of the given processes and their threads.
cpu_ticks() {
  local total=0 user system
  for p in "$@"; do
    read -r user system < <(awk '{print $14, $15}' "/proc/$p/stat")
    total=$((total + user + system))
  done
  echo "$total"
}

if ((rounds > 1)); then
  mapfile -t nginx_workers < <(pgrep -P "$nginx_pid")
  tick_us=$((1000000 / $(getconf CLK_TCK)))
  : >"$work/rounds.txt"
  round_of() {  # round_of <name> <port> <pid>...
    local name=$1 port=$2
    shift 2
    local before after
    before=$(cpu_ticks "$@")
    wrk_chat "$port" "$work/round.txt"
    after=$(cpu_ticks "$@")
    awk -v name="$name" -v ticks=$((after - before)) -v tick="$tick_us" '
      /requests in/ { n = $1 } /Requests\/sec/ { rps = $2 } /Non-2xx|Socket errors/ { errors = 1 }
      END { printf "%s %.0f %.1f %s\n", name, rps, ticks * tick / n, errors ? "errors" : "" }' "$work/round.txt" >>"$work/rounds.txt"
  }
  echo
  echo "$rounds rounds each, in turns (order swapped every round); server CPU per request"
  for ((i = 1; i <= rounds; i++)); do
    if ((i % 2)); then
      round_of proxy "$proxy_port" "$proxy_pid"
      round_of nginx "$nginx_port" "${nginx_workers[@]}"
    else
      round_of nginx "$nginx_port" "${nginx_workers[@]}"
      round_of proxy "$proxy_port" "$proxy_pid"
    fi
  done
  awk '
    { printf "%-8s %12s req/s %8s us/req %s\n", $1, $2, $3, $4; rps[$1] += $2; cpu[$1] += $3; n[$1]++; pair[NR] = $1 " " $2 }
    $4 != "" { errors = 1 }
    END {
      for (k in n) printf "mean %-3s %12.0f req/s %8.1f us/req\n", k, rps[k] / n[k], cpu[k] / n[k]
      m = 0
      for (i = 1; i < NR; i += 2) {
        split(pair[i], a, " "); split(pair[i + 1], b, " ")
        ratio[++m] = a[1] == "proxy" ? a[2] / b[2] : b[2] / a[2]
      }
      for (i = 1; i <= m; i++) for (j = i + 1; j <= m; j++) if (ratio[j] < ratio[i]) { t = ratio[i]; ratio[i] = ratio[j]; ratio[j] = t }
      median = m % 2 ? ratio[(m + 1) / 2] : (ratio[m / 2] + ratio[m / 2 + 1]) / 2
      printf "proxy / nginx: mean %.1f %%, median of the rounds %.1f %% (lowest %.1f %%, highest %.1f %%)%s\n",
        100 * rps["proxy"] / rps["nginx"], 100 * median, 100 * ratio[1], 100 * ratio[m], errors ? "; some rounds had errors" : ""
    }' "$work/rounds.txt"
fi

echo
echo "time to the first streamed byte, 500 requests on one connection (microseconds)"
printf '%-8s %8s %8s\n' "" "median" "p99"
for side in direct:$upstream proxy:$proxy_port nginx:$nginx_port; do
  read -r median p99 < <(/usr/bin/python3 "$root/bench/first_byte.py" "${side#*:}" /v1/chat/completions 520)
  printf '%-8s %8s %8s\n' "${side%%:*}" "$median" "$p99"
done
