"""A stand-in for the `docker` tool, for tests. No engine is involved.

It keeps its containers and images as JSON files in the folder named by the
environment variable FAKE_DOCKER_STATE, appends every call (argument vector,
environment, user id and whether sudo ran it) to calls.jsonl there, and answers
the commands the client uses: --version, info, pull, ps (-a, -q, --filter
name=<regex>), run (-e, --env-file), start, stop, rm (-f), rmi, image inspect,
inspect --format and logs (--follow, --timestamps).

`run` and `start` start a small HTTP server in the background for the container,
on the host port published for container port 8090 (or FAKE_DOCKER_PORT). It
answers GET /health and GET /api/v1/monitor/root-failover and writes the
container's log, which ends with the readiness line once the server serves.
`stop` ends that server. The server is also started as `docker __serve ...`.

Failures are scripted in config.json in the state folder (all keys optional):
  engine          "up" (default) or "down": every command but info fails while down
  engine_down_infos  the first N `info` calls fail, then the engine is up
  pull_fail       true: `pull` fails with exit status 1
  run_fail        true: `run` fails with exit status 125; "created": it fails as an engine
                  that does not know a capability but leaves the container created
  health          list of status codes answered in turn by /health; the last one
                  repeats (default [200])
  failover        the JSON object answered by /api/v1/monitor/root-failover
                  (default {"data": {"phase": "normal", "rootStatus": 1}})
  log_lines       lines logged before the readiness line
  ready           false: the readiness line is never written
  exit_before_ready  true: the container logs its lines, answers health, and exits
                  before readiness, after exit_delay seconds (default 0) or, with
                  exit_once_followed true, once `logs --follow` has read its log
  ready_delay     seconds to wait before the readiness line (default 0)
  engine_start_works  for the `systemctl` stand-in: `systemctl start docker` brings
                  the engine up (default true)

The stand-in only reports state; it never decides what the client prints.
"""
import fcntl
import http.server
import json
import os
import re
import secrets
import signal
import subprocess
import sys
import threading
import time
from datetime import datetime, timezone

READINESS = "Starting ZELKO-SERVER on 0.0.0.0:8090"
VERSION = "Docker version 24.0.7, build afdd53b"


def state_dir():
    d = os.environ.get("FAKE_DOCKER_STATE")
    if not d:
        sys.stderr.write("fake docker: FAKE_DOCKER_STATE is not set\n")
        sys.exit(125)
    os.makedirs(os.path.join(d, "logs"), exist_ok=True)
    return d


def load(d, name, default):
    try:
        with open(os.path.join(d, name)) as f:
            return json.load(f)
    except (FileNotFoundError, json.JSONDecodeError):
        return default


def save(d, name, value):
    tmp = os.path.join(d, name + ".tmp")
    with open(tmp, "w") as f:
        json.dump(value, f, indent=1)
    os.replace(tmp, os.path.join(d, name))


class Locked:
    """Serialises read-modify-write of the state between concurrent calls."""

    def __init__(self, d):
        self.f = open(os.path.join(d, ".lock"), "a")

    def __enter__(self):
        fcntl.flock(self.f, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        fcntl.flock(self.f, fcntl.LOCK_UN)
        self.f.close()


def now_text():
    t = time.time()
    return datetime.fromtimestamp(t, timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.") + "%09dZ" % int((t % 1) * 1e9)


def alive(pid):
    if not pid:
        return False
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    # A zombie (ended, not yet reaped) is not running.
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def running(c):
    return c.get("status") == "running" and alive(c.get("pid"))


def die(msg, code=1):
    sys.stderr.write(msg + "\n")
    sys.exit(code)


def log_path(d, name):
    return os.path.join(d, "logs", name + ".log")


def followed_path(d, name):
    """Exists once `logs --follow` has read the container's log."""
    return os.path.join(d, "logs", name + ".followed")


def start_server(d, name, c):
    port = c.get("port") or os.environ.get("FAKE_DOCKER_PORT") or "8090"
    try:
        os.remove(followed_path(d, name))
    except FileNotFoundError:
        pass
    proc = subprocess.Popen(
        [sys.executable, os.path.abspath(__file__), "__serve", d, name, str(port)],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        start_new_session=True, env=dict(os.environ, FAKE_DOCKER_STATE=d))
    c["pid"] = proc.pid
    c["status"] = "running"
    c["started"] = now_text()


def stop_server(c):
    pid = c.get("pid")
    if pid and alive(pid):
        try:
            os.killpg(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        for _ in range(100):
            if not alive(pid):
                break
            time.sleep(0.02)
    c["status"] = "exited"
    c["pid"] = 0


# ---- the container's server -------------------------------------------------

def serve(d, name, port):
    cfg = load(d, "config.json", {})
    log = open(log_path(d, name), "a", buffering=1)

    def write(line):
        log.write("%s %s\n" % (now_text(), line))

    health = list(cfg.get("health", [200])) or [200]
    answered = {"health": 0}
    failover = cfg.get("failover", {"data": {"phase": "normal", "rootStatus": 1}})

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def reply(self, code, body):
            data = json.dumps(body).encode()
            self.send_response(code)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            if self.path == "/health":
                i = min(answered["health"], len(health) - 1)
                answered["health"] += 1
                code = int(health[i])
                self.reply(code, {"status": "ok" if code == 200 else "starting"})
            elif self.path == "/api/v1/monitor/root-failover":
                self.reply(200, failover)
            else:
                self.reply(404, {"error": "not found"})

    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(port)), Handler)
    signal.signal(signal.SIGTERM, lambda *a: os._exit(0))
    write("container %s starting" % name)
    for line in cfg.get("log_lines", []):
        write(line)
    if cfg.get("exit_before_ready"):
        # Healthy for a while, then the process dies without the readiness line.
        threading.Thread(target=server.serve_forever, daemon=True).start()
        if cfg.get("exit_once_followed"):
            followed = followed_path(d, name)
            for _ in range(1200):
                if os.path.exists(followed):
                    break
                time.sleep(0.05)
        else:
            time.sleep(float(cfg.get("exit_delay", 0)))
        write("fatal: exiting before readiness")
        log.close()
        os._exit(1)
    if cfg.get("ready", True):
        time.sleep(float(cfg.get("ready_delay", 0)))
        write(READINESS)
    server.serve_forever()


# ---- commands -----------------------------------------------------------------

def engine_up(d, cfg, counting_info=False):
    if cfg.get("engine", "up") == "down" and not os.path.exists(os.path.join(d, "engine-started")):
        return False
    n = int(cfg.get("engine_down_infos", 0))
    if n > 0:
        count = load(d, "info-count.json", 0)
        if counting_info:
            save(d, "info-count.json", count + 1)
        return count >= n
    return True


def cmd_info(d, cfg, args):
    with Locked(d):
        if not engine_up(d, cfg, counting_info=True):
            die("Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?")
    print("Server:\n Containers: %d" % len(load(d, "containers.json", {})))


def cmd_pull(d, cfg, args):
    ref = args[-1]
    if cfg.get("pull_fail"):
        die("Error response from daemon: pull access denied for %s" % ref)
    print("%s: Pulling from %s" % (ref.split(":")[-1], ref.split(":")[0]))
    print("Digest: sha256:%s" % secrets.token_hex(32))
    print("Status: Downloaded newer image for %s" % ref)
    with Locked(d):
        images = load(d, "images.json", [])
        if ref not in images:
            images.append(ref)
        save(d, "images.json", images)


def cmd_ps(d, cfg, args):
    show_all = any(a in ("-a", "--all", "-aq", "-qa") for a in args)
    pattern = None
    for i, a in enumerate(args):
        if a == "--filter" and i + 1 < len(args) and args[i + 1].startswith("name="):
            pattern = re.compile(args[i + 1][len("name="):])
    for name, c in load(d, "containers.json", {}).items():
        if pattern and not pattern.search(name):
            continue
        if show_all or running(c):
            print(c["id"][:12])


def parse_run(args):
    flags_with_value = {"--name", "--restart", "--publish", "-p", "--cap-add", "--security-opt",
                        "--volume", "-v", "-e", "--env", "--env-file"}
    opts = {"publish": [], "volume": [], "env": [], "cap_add": [], "env_file": []}
    i = 0
    while i < len(args) and args[i].startswith("-"):
        a = args[i]
        if a in flags_with_value:
            v = args[i + 1]
            key = {"-p": "publish", "-v": "volume", "-e": "env", "--env": "env",
                   "--cap-add": "cap_add", "--env-file": "env_file"}.get(a, a.lstrip("-").replace("-", "_"))
            if isinstance(opts.get(key), list):
                opts[key].append(v)
            else:
                opts[key] = v
            i += 2
        else:
            opts[a.lstrip("-")] = True
            i += 1
    return opts, args[i], args[i + 1:]


def env_file_entries(path):
    """NAME=value lines as docker reads them: blank lines and # comments skipped, a
    bare NAME taken from the caller's environment."""
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except OSError as e:
        die("docker: open %s: %s." % (path, e.strerror), 125)
    entries = []
    for line in lines:
        line = line.lstrip()
        if line and not line.startswith("#"):
            entries.append(line)
    return entries


def cmd_run(d, cfg, args):
    if cfg.get("run_fail") is True:
        die("docker: Error response from daemon: driver failed programming external connectivity", 125)
    opts, image, command = parse_run(args)
    if cfg.get("run_fail") == "created":
        with Locked(d):
            containers = load(d, "containers.json", {})
            name = opts.get("name")
            containers[name] = {"id": secrets.token_hex(32), "name": name, "image": image, "command": command,
                                "options": opts, "env": {}, "port": None, "created": now_text(),
                                "status": "created", "pid": 0}
            save(d, "containers.json", containers)
        die('docker: Error response from daemon: invalid CapAdd: unknown capability: "CAP_BPF".\n'
            "See 'docker run --help'.", 125)
    # Variables from env files come first; -e settings of the same name win, as in docker.
    from_files = [e for path in opts["env_file"] for e in env_file_entries(path)]
    name = opts.get("name") or "container_" + secrets.token_hex(4)
    with Locked(d):
        containers = load(d, "containers.json", {})
        if name in containers:
            die('docker: Error response from daemon: Conflict. The container name "/%s" is already in use.' % name, 125)
        port = None
        for p in opts["publish"]:
            host, _, target = p.rpartition(":")
            if target == "8090":
                port = host
        env = {}
        for e in from_files + opts["env"]:
            k, eq, v = e.partition("=")
            env[k] = v if eq else os.environ.get(k)
        c = {"id": secrets.token_hex(32), "name": name, "image": image, "command": command,
             "options": opts, "env": env, "port": port, "created": now_text()}
        open(log_path(d, name), "w").close()
        start_server(d, name, c)
        containers[name] = c
        save(d, "containers.json", containers)
    print(c["id"])


def find(d, name):
    containers = load(d, "containers.json", {})
    if name not in containers:
        die("Error response from daemon: No such container: %s" % name)
    return containers


def cmd_start(d, cfg, args):
    name = args[-1]
    with Locked(d):
        containers = find(d, name)
        c = containers[name]
        if not running(c):
            start_server(d, name, c)
        save(d, "containers.json", containers)
    print(name)


def cmd_stop(d, cfg, args):
    name = args[-1]
    with Locked(d):
        containers = find(d, name)
        stop_server(containers[name])
        save(d, "containers.json", containers)
    print(name)


def cmd_rm(d, cfg, args):
    name = args[-1]
    force = "-f" in args[:-1] or "--force" in args[:-1]
    with Locked(d):
        containers = find(d, name)
        if force:
            stop_server(containers[name])
        elif running(containers[name]):
            die("Error response from daemon: You cannot remove a running container %s. "
                "Stop the container before attempting removal or force remove" % containers[name]["id"])
        del containers[name]
        save(d, "containers.json", containers)
    print(name)


def cmd_rmi(d, cfg, args):
    ref = args[-1]
    with Locked(d):
        images = load(d, "images.json", [])
        if ref not in images:
            die("Error response from daemon: No such image: %s" % ref)
        users = [c["name"] for c in load(d, "containers.json", {}).values() if c["image"] == ref]
        if users:
            die("Error response from daemon: conflict: unable to remove repository reference \"%s\" "
                "(must force) - container %s is using its referenced image" % (ref, users[0]))
        images.remove(ref)
        save(d, "images.json", images)
    print("Untagged: %s" % ref)


def cmd_image(d, cfg, args):
    if args[:1] != ["inspect"]:
        die("fake docker: unsupported image command %s" % args[:1], 125)
    ref = args[-1]
    if ref not in load(d, "images.json", []):
        die("Error: No such image: %s" % ref)
    print(json.dumps([{"RepoTags": [ref]}]))


def cmd_inspect(d, cfg, args):
    fmt = None
    if "--format" in args:
        fmt = args[args.index("--format") + 1]
    name = args[-1]
    c = find(d, name)[name]
    state = "running" if running(c) else ("created" if c.get("status") == "created" else "exited")
    fields = {"Id": c["id"], "State": {"Status": state,
                                       "StartedAt": c.get("started", "")},
              "Config": {"Image": c["image"], "Env": ["%s=%s" % kv for kv in c["env"].items()]},
              "Name": "/" + name}
    if fmt is None:
        print(json.dumps([fields], indent=4))
        return
    if fmt.startswith('{"image":{{json .Config.Image}}'):
        # The client's description of an installed container (Go template functions the
        # simple substitution below does not know): what the real engine would answer.
        mounts = []
        for v in c["options"].get("volume", []):
            src, _, rest = v.partition(":")
            dest = rest.split(":")[0]
            kind = "bind" if src.startswith("/") else "volume"
            mounts.append({"Type": kind, "Source": src, "Destination": dest, "RW": not rest.endswith(":ro")})
        print(json.dumps({"image": c["image"], "args": c["command"][1:],
                          "privileged": bool(c["options"].get("privileged")), "mounts": mounts,
                          "envNames": list(c["env"].keys())}))
        return

    def field(m):
        v = fields
        for part in m.group(1).split("."):
            v = v.get(part, "") if isinstance(v, dict) else ""
        return v if isinstance(v, str) else json.dumps(v)

    print(re.sub(r"\{\{\s*\.([A-Za-z.]+)\s*\}\}", field, fmt))


def cmd_logs(d, cfg, args):
    follow = "--follow" in args or "-f" in args
    stamps = "--timestamps" in args or "-t" in args
    name = args[-1]
    find(d, name)
    path = log_path(d, name)

    def emit(line):
        if not stamps:
            line = line.split(" ", 1)[1] if " " in line else line
        sys.stdout.write(line)
        sys.stdout.flush()

    with open(path) as f:
        pending = ""
        while True:
            data = f.readline()
            if data:
                pending += data
                if pending.endswith("\n"):
                    emit(pending)
                    pending = ""
                continue
            if not follow:
                break
            if not os.path.exists(followed_path(d, name)):
                open(followed_path(d, name), "w").close()
            c = load(d, "containers.json", {}).get(name)
            if c is None or not running(c):
                # Whatever was written before the container ended still comes out.
                rest = f.read()
                if rest:
                    emit(pending + rest)
                break
            time.sleep(0.05)


COMMANDS = {"info": cmd_info, "pull": cmd_pull, "ps": cmd_ps, "run": cmd_run, "start": cmd_start,
            "stop": cmd_stop, "rm": cmd_rm, "rmi": cmd_rmi, "image": cmd_image, "inspect": cmd_inspect,
            "logs": cmd_logs}


def main(argv):
    if argv[:1] == ["__serve"]:
        serve(argv[1], argv[2], argv[3])
        return
    d = state_dir()
    with open(os.path.join(d, "calls.jsonl"), "a") as f:
        f.write(json.dumps({"argv": ["docker"] + argv, "env": dict(os.environ), "uid": os.getuid(),
                            "sudo": "SUDO_USER" in os.environ}) + "\n")
    if argv == ["--version"]:
        # The client alone answers this; the engine may be down or missing.
        print(VERSION)
        return
    if not argv or argv[0] not in COMMANDS:
        die("fake docker: unsupported command %s" % (argv[:1],), 125)
    cfg = load(d, "config.json", {})
    if argv[0] != "info":
        with Locked(d):
            up = engine_up(d, cfg)
        if not up:
            die("Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?")
    COMMANDS[argv[0]](d, cfg, argv[1:])


if __name__ == "__main__":
    try:
        main(sys.argv[1:])
    except BrokenPipeError:
        os._exit(0)
