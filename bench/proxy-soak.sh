#!/usr/bin/env bash
# A soak run of the model-API proxy (not part of CI): wrk for 60 s (or $1) with a mix of
# plain and streamed chat requests through the proxy to a stand-in provider, then the
# proxy's open descriptors and resident memory compared between a third into the run and its end.
# Fails on any wrk error or on growth beyond a small slack.
#
#   bench/proxy-soak.sh [seconds] [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${2:-$root/build}
. "$root/bench/lib/proxy-bench.sh"

start_stand_in "$build"
port=$(free_port)
write_proxy_config "$work/config.yaml" "$port" "$upstream" '"soak-key-1", "soak-key-2"' '{name: "gpt-stand-in", alias: "soak"}'
"$build/bench/proxy_serve" "$work/config.yaml" 2 2>"$work/proxy.log" &
proxy=$!
pids+=($proxy)
wait_port "$port"

cat >"$work/mix.lua" <<'LUA'
local plain = '{"model":"soak","messages":[{"role":"user","content":"hi"}]}'
local streamed = '{"model":"soak","stream":true,"messages":[{"role":"user","content":"hi"}]}'
local n = 0
request = function()
  n = n + 1
  local body = (n % 4 == 0) and streamed or plain
  return wrk.format("POST", "/v1/chat/completions", {["Content-Type"] = "application/json"}, body)
end
LUA

sample() { echo "$(ls /proc/$proxy/fd | wc -l) $(awk '/VmRSS/ {print $2}' /proc/$proxy/status)"; }
wrk -t2 -c64 -d5s -s "$work/mix.lua" "http://127.0.0.1:$port/" >/dev/null
sleep 1
read -r fd0 rss0 < <(sample)
# The pool of idle upstream connections grows up to the highest number of requests in
# flight at once, which the short warm-up may not have reached; so growth is measured
# from a sample a third into the soak to its end, when a leak would still be climbing.
wrk -t2 -c64 -d"${seconds}s" -s "$work/mix.lua" "http://127.0.0.1:$port/" >"$work/wrk.txt" &
wrk_pid=$!
sleep $((seconds / 3))
read -r fd1 rss1 < <(sample)
wait "$wrk_pid"
sleep 1
read -r fd2 rss2 < <(sample)
cat "$work/wrk.txt"
echo "open descriptors: $fd0 after warm-up, $fd1 a third into the soak (64 client connections open), $fd2 after it"
echo "resident memory:  ${rss0} kB after warm-up, ${rss1} kB a third into the soak, ${rss2} kB after it"
status=0
if grep -qE 'Non-2xx|Socket errors' "$work/wrk.txt"; then echo "FAIL: wrk saw errors"; status=1; fi
# After the soak its 64 client connections are gone: the rest may differ from the mid-soak
# count only by the pool's filling (slack), and the pool never holds more idle upstream
# connections than requests were in flight at once.
if [ "$fd2" -gt $((fd1 - 64 + 16)) ] || [ "$fd2" -gt $((fd0 + 64 + 8)) ]; then echo "FAIL: descriptors grew"; status=1; fi
if [ "$rss2" -gt $((rss1 + rss1 / 5 + 4096)) ]; then echo "FAIL: memory grew"; status=1; fi
[ $status -eq 0 ] && echo "OK: no errors, no growth"
exit $status
