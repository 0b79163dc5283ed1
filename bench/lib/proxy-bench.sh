# Shared pieces of the model-API proxy benchmarks (sourced, not run): a scratch folder
# and the processes to end with the script, free and open ports, the stand-in provider,
# the proxy's configuration, nginx as a plain reverse proxy and wrk's chat request.
#
# After sourcing: $work is a fresh folder removed at exit, and every pid added to the
# array pids is killed at exit.

work=$(mktemp -d)
pids=()
proxy_bench_cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap proxy_bench_cleanup EXIT

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# wait_port <port> [tries of 50 ms]: exits the script when the port does not open, with
# the end of the logs in $work.
wait_port() {
  local tries=${2:-200}
  for _ in $(seq "$tries"); do (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0; sleep 0.05; done
  echo "port $1 did not open" >&2
  tail -5 "$work"/*.log >&2 2>/dev/null || true
  exit 1
}

# start_stand_in <build-dir> [tries]: an OpenAI-shaped stand-in provider; sets $upstream.
start_stand_in() {
  upstream=$(free_port)
  "$1/test-bin/stand_in_provider" openai "$upstream" >/dev/null &
  pids+=($!)
  wait_port "$upstream" "${2:-200}"
}

# write_proxy_config <file> <port> <upstream-port> <account keys> <model entry>: one
# OpenAI-compatible account in front of the stand-in, e.g.
#   write_proxy_config "$work/config.yaml" 8080 9090 '"bench-key"' '{name: "gpt-stand-in"}'
write_proxy_config() {
  cat >"$1" <<YAML
host: "127.0.0.1"
port: $2
auth-dir: "$work/auth"
openai-compatibility:
  - name: "stand-in"
    base-url: "http://127.0.0.1:$3/v1"
    api-keys: [$4]
    models: [$5]
YAML
}

# write_nginx_config <file> <folder> <port> <upstream-port> [worker processes]: nginx as a
# plain reverse proxy with kept-alive upstream connections; its pid, error log and
# temporary files go to <folder>. Without a count the worker_processes line is left out.
write_nginx_config() {
  local file=$1 dir=$2 port=$3 up=$4 procs=${5:-}
  {
    [[ -n $procs ]] && echo "worker_processes $procs;"
    cat <<CONF
error_log $dir/error.log warn;
pid $dir/nginx.pid;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/ptemp;
  client_max_body_size 32m;
  upstream provider { server 127.0.0.1:$up; keepalive 64; }
  server {
    listen 127.0.0.1:$port;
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
  } >"$file"
}

# write_chat_lua <file>: wrk's small non-streaming chat request with the bench's key.
write_chat_lua() {
  cat >"$1" <<'LUA'
wrk.method = "POST"
wrk.body = '{"model":"gpt-stand-in","messages":[{"role":"user","content":"hi"}]}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer bench-key"
LUA
}
