#!/usr/bin/env bash
# Renders the monitor under a virtual X server and saves a screenshot of its window.
# A stand-in docker runs a healthy server container, and a small loopback gateway
# answers the device login (a QR that stays pending) and the account lookup, so the
# window shows every panel with live content. Nothing outside this machine is used.
# The saved image holds two grabs side by side: the window as it opens, and the
# window with its centre scrolled to the end (the health panel). Needs Xvfb and xdotool.
# Every wait has a limit (the whole run two minutes); the output is replaced only by a
# complete new image. scripts/test.sh runs it, so docs/monitor.png always shows the
# current build.
# Usage: src/monitor/tools/screenshot.sh <build-dir> <output.png>
set -euo pipefail
build=$(cd "$1" && pwd)
out=$(realpath -m "$2")
root=$(cd "$(dirname "$0")/../../.." && pwd)
cmake --build "$build" -j2 --target zelko-client monitor-grab-screen >/dev/null
work=$(mktemp -d)
gw_pid=""
cleanup() {
  [ -n "$gw_pid" ] && kill "$gw_pid" 2>/dev/null || true
  FAKE_DOCKER_STATE=$work/docker PATH="$build/test-bin:$PATH" docker stop devarizarar >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
gw_port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$work/gateway.py" <<'PY'
import http.server, json, sys
class H(http.server.BaseHTTPRequestHandler):
    def reply(self, body):
        data = json.dumps(body).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if self.path == "/api/auth/device/initiate":
            self.reply({"device_code": "screenshot", "qr_url": "zelko://auth?token=screenshot-demo",
                        "expires_in": 300, "interval": 5})
        else:
            self.reply({"status": "pending"})
    def do_GET(self):
        self.reply({"role": "developer"})
    def log_message(self, *a):
        pass
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), H).serve_forever()
PY
/usr/bin/python3 "$work/gateway.py" "$gw_port" & gw_pid=$!

mkdir -p "$work/docker" "$work/config/zelko-client"
printf '{"gateway":"http://127.0.0.1:%s","token":"screenshot-token"}' "$gw_port" > "$work/config/zelko-client/controller-session.json"
export FAKE_DOCKER_STATE=$work/docker PATH="$build/test-bin:$PATH" XDG_CONFIG_HOME=$work/config
docker run -d --name devarizarar -p "$port:8090" vezozozaz/devarizarar:latest >/dev/null

timeout -k 5 120 xvfb-run -a -s "-screen 0 760x760x24" bash -c '
  set -e
  "$1/src/app/zelko-client" --port "$2" >"$3/monitor.log" 2>&1 & pid=$!
  trap "kill -TERM $pid 2>/dev/null || true" EXIT
  # The window appears once the first health probe is done; the login QR and the
  # account lookup follow within a second or two from the loopback gateway.
  timeout 60 xdotool search --sync --onlyvisible --name "^ZELKO Client$" >/dev/null
  sleep 3
  "$1/src/monitor/monitor-grab-screen" "$3/top.png"
  xdotool mousemove 380 400
  for _ in $(seq 40); do xdotool click 5; done
  sleep 1
  "$1/src/monitor/monitor-grab-screen" "$3/bottom.png"
  kill -TERM $pid
  timeout 20 tail --pid=$pid -f /dev/null
' _ "$build" "$port" "$work" || { echo "screenshot: the monitor did not render in time" >&2; cat "$work/monitor.log" >&2 || true; exit 1; }
QT_QPA_PLATFORM=offscreen timeout 30 "$build/src/monitor/monitor-grab-screen" --join "$work/top.png" "$work/bottom.png" "$work/joined.png"
mkdir -p "$(dirname "$out")"
mv -f "$work/joined.png" "$out"
echo "saved $out"
