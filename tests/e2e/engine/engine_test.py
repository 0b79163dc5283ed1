"""zelko-client against a real Docker engine (run by run_engine_suite.sh, which starts
the engine, the registry mirror and builds the stand-in image).

The cases run in the order of their names and share the engine: each leaves the
server container as the next one expects it. What they check is what the engine
itself says (docker inspect, docker ps), never only what the client prints.
"""
import json
import os
import pty
import select
import signal
import socket
import subprocess
import sys
import termios
import time
import unittest
import urllib.error
import urllib.request

CLIENT = os.environ["ZELKO_CLIENT"]
WORK = os.environ["ENGINE_SUITE_WORK"]
DOCKER_HOST = os.environ["DOCKER_HOST"]
DATA = os.path.join(WORK, "data-dir")
HOME = os.path.join(WORK, "home")
IMAGE = "vezozozaz/devarizarar"
READY = "Starting ZELKO-SERVER on 0.0.0.0:8090"
# After start and update the client hands over to the desktop monitor, or follows the
# log until Ctrl-C. A display that nothing serves makes it hand over (the monitor ends
# at once), so that an update returns.
NO_DISPLAY = ":4093"
COMMON = ["--data-dir", DATA]


def client_env(**extra):
    env = {"PATH": os.environ["PATH"], "HOME": HOME, "DOCKER_HOST": DOCKER_HOST, "LANG": "C.UTF-8"}
    env.update(extra)
    return env


class Run:
    def __init__(self, code, out, err):
        self.code, self.out, self.err = code, out, err

    def __repr__(self):
        return "exit %s\n--- stdout ---\n%s--- stderr ---\n%s" % (self.code, self.out, self.err)


def client(*args, stdin="\n", timeout=90, **env):
    p = subprocess.run([CLIENT, *args], input=stdin, capture_output=True, text=True, timeout=timeout,
                       env=client_env(**env))
    return Run(p.returncode, p.stdout, p.stderr)


def docker(*args, check=True):
    p = subprocess.run(["docker", *args], capture_output=True, text=True, timeout=120)
    if check and p.returncode != 0:
        raise AssertionError("docker %s: %s" % (" ".join(args), p.stderr))
    return p.stdout.strip()


def inspect(name="devarizarar"):
    return json.loads(docker("inspect", name))[0]


def server_containers():
    return docker("ps", "-aq", "--filter", "name=^devarizarar$")


def http_status(port, path="/health"):
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, path), timeout=3) as r:
            return r.status
    except urllib.error.HTTPError as e:
        return e.code
    except OSError:
        return None


def boots():
    with open(os.path.join(DATA, "boots")) as f:
        return int(f.read().strip())


class HostListener:
    """A program of this machine listening on a product port (TCP, loopback)."""

    def __init__(self, port):
        code = ("import socket, time\n"
                "s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                "s.bind(('127.0.0.1', %d)); s.listen(); print('listening', flush=True)\n"
                "time.sleep(600)\n" % port)
        self.proc = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
        ready, _, _ = select.select([self.proc.stdout], [], [], 10)
        assert ready and self.proc.stdout.readline().strip() == "listening", "listener on %d did not start" % port

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


def wait_until(predicate, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.2)
    return predicate()


def read_state():
    with open(os.path.join(HOME, ".config", "devarizarar", "installer-state.json")) as f:
        return json.load(f)


class EngineSuite(unittest.TestCase):
    maxDiff = None

    def assertIn(self, member, container, msg=None):  # noqa: N802 (unittest's name)
        super().assertIn(member, container, msg if msg is not None else "\n" + str(container))

    # 1. Debian's engine does not know CAP_BPF: docker's reason, a hint that fits it,
    #    and no created-but-never-started container left for status to report.
    def test_01_unknown_capability_is_explained_and_leaves_nothing(self):
        r = client("install", "--mode", "local", "--env", "production", "--edition", "pro", *COMMON)
        self.assertEqual(r.code, 1, r)
        self.assertIn("✓ Image is up to date\n", r.out)  # pulled through the mirror
        self.assertIn('✗ Could not start container: exit status 125: docker: Error response from daemon: '
                      'invalid CapAdd: unknown capability: "CAP_BPF".\n', r.err)
        self.assertIn("  This Docker engine does not know the capability CAP_BPF: update Docker to a newer "
                      "engine, or run with --privileged.\n", r.err)
        self.assertNotIn("eBPF capability errors appear in logs", r.err)
        self.assertEqual(server_containers(), "")
        self.assertEqual(client("status", *COMMON).out, "status: not installed\n")

        # A run that the engine creates but cannot start (here: an image without the
        # server command) leaves a container in state "created"; it is removed.
        r = client("install", "--mode", "local", "--env", "production", "--image", "zelko-suite/no-server",
                   "--tag", "1", "--privileged", *COMMON)
        self.assertEqual(r.code, 1, r)
        self.assertIn("✗ Could not start container: exit status 127: docker: Error response from daemon: failed to "
                      "create shim task: OCI runtime create failed", r.err)
        self.assertIn('exec: "/app/zelko-server": stat /app/zelko-server: no such file or directory', r.err)
        self.assertIn("  Run with --privileged if eBPF capability errors appear in logs.\n", r.err)
        self.assertEqual(server_containers(), "", "the created container stayed")
        self.assertEqual(client("status", *COMMON).out, "status: not installed\n")

    # 2. A port the engine forwards for another container is never taken from it.
    def test_02_port_of_another_container_is_left_to_it(self):
        docker("run", "-d", "--name", "zelko-suite-web", "-p", "9090:8080", "zelko-suite/server:built")
        try:
            self.assertTrue(wait_until(lambda: http_status(9090) == 200, 20), "the other container never served")
            r = client("install", "--mode", "local", "--env", "production", "--edition", "pro", "--privileged",
                       *COMMON)
            self.assertEqual(r.code, 1, r)
            self.assertIn("✗ Could not start container: port 9090 is published by the Docker container "
                          "zelko-suite-web — free it with: docker stop zelko-suite-web\n", r.err)
            self.assertNotIn("stopping them", r.out)
            self.assertEqual(http_status(9090), 200, "the other container lost its port")
            self.assertEqual(server_containers(), "")
        finally:
            docker("rm", "-f", "zelko-suite-web")

    # 2. A host program on a product port is named before it is ended; the container's
    #    shape is what the engine reports.
    def test_03_install_names_the_program_it_stops_and_runs_the_container(self):
        holder = HostListener(8089)
        try:
            r = client("install", "--mode", "local", "--env", "production", "--edition", "pro", "--privileged",
                       *COMMON)
            self.assertEqual(r.code, 0, r)
            self.assertIn("· Port 8089 is in use by PID(s) %d (python3) — stopping them\n" % holder.proc.pid, r.out)
            self.assertEqual(holder.proc.wait(timeout=10), -signal.SIGKILL)
        finally:
            holder.close()
        self.assertIn("✓ DEVARIZARAR is healthy\n", r.out)
        self.assertIn(READY, r.out)
        self.assertIn("DEVARIZARAR is running!", r.out)

        c = inspect()
        self.assertEqual(c["Name"], "/devarizarar")
        self.assertEqual(c["Config"]["Image"], IMAGE + ":debian-latest")
        self.assertEqual(c["Path"], "/app/zelko-server")
        self.assertEqual(c["Args"], ["-prod"])
        self.assertEqual(c["HostConfig"]["RestartPolicy"]["Name"], "unless-stopped")
        self.assertTrue(c["HostConfig"]["Privileged"])
        self.assertFalse(c["HostConfig"]["CapAdd"])
        ports = {k: [b["HostPort"] for b in v] for k, v in c["HostConfig"]["PortBindings"].items()}
        self.assertEqual(ports, {"8080/tcp": ["8080"], "8090/tcp": ["8090"], "8082/tcp": ["8082"],
                                 "8089/tcp": ["8089"], "4001/tcp": ["4001"], "4001/udp": ["4001"],
                                 "9090/tcp": ["9090"]})
        mounts = sorted((m["Type"], m["Source"], m["Destination"], m["RW"]) for m in c["Mounts"])
        self.assertEqual(mounts, [("bind", DATA, "/var/lib/devarizarar", True),
                                  ("bind", os.path.join(DATA, ".key"), "/root/.config/zelko-server/.key", False)])
        for port in (8080, 8090, 8082, 8089, 9090):
            self.assertEqual(http_status(port), 200, port)

        status = client("status", *COMMON)
        self.assertEqual(status.code, 0, status)
        self.assertIn("container : devarizarar\nid        : %s\nimage     : %s:debian-latest\nstatus    : running\n"
                      % (c["Id"][:12], IMAGE), status.out)
        self.assertIn("health    : OK\n", status.out)
        self.assertEqual(read_state(), {"dataDir": DATA, "edition": "pro", "env": "production",
                                        "image": IMAGE + ":debian-latest", "port": "8090"})

    # 3 and 7. docker's reason reaches the failure line; start shows only this run's log.
    def test_04_start_reports_docker_and_follows_only_this_run(self):
        r = client("stop", *COMMON)
        self.assertEqual(r.out, "→ Stopping container\n✓ DEVARIZARAR stopped (data volume preserved)\n", r)
        holder = HostListener(8082)
        try:
            r = client("start", *COMMON)
            self.assertEqual(r.code, 1, r)
            self.assertIn("✗ docker start failed: exit status 1: Error response from daemon: driver failed "
                          "programming external connectivity on endpoint devarizarar", r.err)
            self.assertIn("8082: bind: address already in use", r.err)
        finally:
            holder.close()

        before = boots()
        # A session of its own: Ctrl-C reaches the client and its `docker logs` alike.
        proc = subprocess.Popen([CLIENT, "start", *COMMON], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=client_env(), start_new_session=True)
        out = ""
        try:
            end = time.monotonic() + 60
            # Unbuffered reads: select() sees only what no reader has buffered yet.
            while READY not in out and time.monotonic() < end:
                ready, _, _ = select.select([proc.stdout.fileno()], [], [], 1)
                if ready:
                    data = os.read(proc.stdout.fileno(), 65536)
                    if not data:
                        break
                    out += data.decode("utf-8", "replace")
        finally:
            os.killpg(proc.pid, signal.SIGINT)  # Ctrl-C ends the follow; the container keeps running
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
            try:
                os.killpg(proc.pid, signal.SIGKILL)  # anything of the group that outlived the client
            except ProcessLookupError:
                pass
            err = proc.stderr.read().decode("utf-8", "replace")
            proc.stdout.close()
            proc.stderr.close()
        self.assertIn("✓ DEVARIZARAR started\n", out, err)
        self.assertIn(READY, out, err)
        self.assertIn("stand-in boot %d args:-prod" % (before + 1), out)
        for earlier in range(1, before + 1):
            self.assertNotIn("stand-in boot %d " % earlier, out)
        self.assertEqual(inspect()["State"]["Status"], "running")

    # 8. update keeps the installed edition, environment and data directory, and says
    #    that the boot-key password given at install does not carry over.
    def test_05_update_keeps_the_installed_settings(self):
        key = os.path.join(WORK, "root.key")
        with open(key, "wb") as f:
            f.write(b"\x01opaque-key\x00")
        screen, code = install_on_terminal(key, "pw-never-shown")
        self.assertEqual(code, 0, screen)
        self.assertNotIn("pw-never-shown", screen)
        c = inspect()
        self.assertEqual(c["Config"]["Image"], IMAGE + ":kali-latest")
        self.assertIn("ORACLE_KEY_PASSWORD", [e.split("=", 1)[0] for e in c["Config"]["Env"] or []])

        r = client("update", DISPLAY=NO_DISPLAY)  # nothing on the command line: not even the data directory
        self.assertEqual(r.code, 0, r)
        self.assertIn("· Keeping the installed container's edition enterprise, environment production, "
                      "data directory %s, --privileged\n" % DATA, r.out)
        self.assertIn("· Server edition: enterprise (%s:kali-latest)\n" % IMAGE, r.out)
        self.assertIn("⚠ The installed container was given a boot-key password, which is never stored: the new "
                      "container runs without it (the oracle service starts degraded). To give it again, run: "
                      "zelko-client install\n", r.err)
        c = inspect()
        self.assertEqual(c["Config"]["Image"], IMAGE + ":kali-latest")
        self.assertEqual(c["Args"], ["-prod"])
        self.assertIn(DATA, [m["Source"] for m in c["Mounts"]])
        self.assertNotIn("ORACLE_KEY_PASSWORD", [e.split("=", 1)[0] for e in c["Config"]["Env"] or []])
        self.assertTrue(wait_until(lambda: http_status(8090) == 200, 30))

    # 4. Offline with the image already here: a warning, and the local image runs. Without
    #    a local image the pull's failure stays.
    def test_06_failed_pull_falls_back_to_the_local_image(self):
        docker("tag", "zelko-suite/server:built", IMAGE + ":offline-only")
        r = client("update", "--tag", "offline-only", "--edition", "pro", *COMMON, DISPLAY=NO_DISPLAY)
        self.assertEqual(r.code, 0, r)
        self.assertIn("⚠ Could not pull %s:offline-only: exit status 1: " % IMAGE, r.err)
        self.assertIn("; using the local image %s:offline-only\n" % IMAGE, r.err)
        self.assertNotIn("✓ Image updated", r.out)
        self.assertEqual(inspect()["Config"]["Image"], IMAGE + ":offline-only")

        r = client("install", "--mode", "local", "--env", "production", "--edition", "pro", "--tag", "nowhere",
                   "--privileged", *COMMON)
        self.assertEqual(r.code, 1, r)
        self.assertIn("✗ Image pull failed: exit status 1: ", r.err)
        self.assertNotIn("using the local image", r.err)
        self.assertEqual(inspect()["State"]["Status"], "running", "a failed pull must not touch the container")

    # 5 and 3. uninstall removes the image the container ran, says what really happened,
    #    and gives docker's reason when the image is still in use.
    def test_07_uninstall_removes_the_image_the_container_ran(self):
        r = client("uninstall", "--remove-image", *COMMON)
        self.assertEqual(r.code, 0, r)
        self.assertIn("→ Removing image %s:offline-only\n✓ Image removed\n" % IMAGE, r.out)
        self.assertEqual(server_containers(), "")
        self.assertEqual(docker("images", "-q", IMAGE + ":offline-only"), "")
        self.assertNotEqual(docker("images", "-q", IMAGE + ":debian-latest"), "", "an image it did not run went")

        again = client("uninstall", "--remove-image", *COMMON)
        self.assertEqual(again.code, 0, again)
        self.assertIn("· No container to remove\n→ Removing image %s:offline-only\n"
                      "· Image %s:offline-only is not present — nothing to remove\n" % (IMAGE, IMAGE), again.out)
        self.assertNotIn("Image removed", again.out)

        # An image with one name only, used by another container: docker refuses, and
        # says which container uses it.
        docker("create", "--name", "zelko-suite-base", "zelko-suite/server:built")
        docker("commit", "zelko-suite-base", "zelko-suite/lonely:1")
        docker("rm", "zelko-suite-base")
        docker("create", "--name", "zelko-suite-user", "zelko-suite/lonely:1")
        try:
            used = client("uninstall", "--remove-image", "--image", "zelko-suite/lonely", "--tag", "1", *COMMON)
            self.assertEqual(used.code, 0, used)
            self.assertIn("⚠ Could not remove image zelko-suite/lonely:1: exit status 1: Error response from daemon: "
                          'conflict: unable to remove repository reference "zelko-suite/lonely:1" (must force) - '
                          "container ", used.err)
            self.assertIn("is using its referenced image", used.err)
            self.assertNotEqual(docker("images", "-q", "zelko-suite/lonely:1"), "")
        finally:
            docker("rm", "-f", "zelko-suite-user")

    # 6. No engine (or no docker): every command says so, with the way to start it.
    def test_08_unreachable_engine_is_reported_by_every_command(self):
        dead = "unix://" + os.path.join(WORK, "no-engine.sock")
        clients = [("debian client", os.environ["PATH"])]
        if os.path.exists("/usr/local/bin/docker"):
            clients.append(("newer client", "/usr/local/bin:" + os.environ["PATH"]))
        for label, path in clients:
            for command in ("status", "stop", "start", "uninstall", "update"):
                with self.subTest(client=label, command=command):
                    r = client(command, *COMMON, DOCKER_HOST=dead, PATH=path)
                    self.assertEqual(r.code, 1, r)
                    self.assertTrue(r.err.startswith(
                        "✗ Docker is not reachable: exit status 1: Cannot connect to the Docker daemon at %s. "
                        "Is the docker daemon running?\n  Start the engine with: sudo systemctl start docker\n"
                        % dead), r)
                    self.assertNotIn("not installed", r.out)
        missing = client("status", *COMMON, PATH=os.path.join(WORK, "no-such-dir"))
        self.assertEqual(missing.code, 1, missing)
        self.assertIn("✗ Docker is not reachable: 'docker' binary not found on PATH\n", missing.err)


def install_on_terminal(key, password):
    """An enterprise install on a pseudo-terminal: the key path is typed at its prompt
    and the boot-key password, once the terminal is raw, at its own."""
    env = client_env(ZELKO_ROOT_KEY_PATH=key)
    args = [CLIENT, "install", "--mode", "local", "--env", "production", "--edition", "enterprise", "--privileged",
            *COMMON]
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(CLIENT, args, env)
    screen = b""
    answered_key = typed = False
    end = time.monotonic() + 150
    status = None
    while time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                data = b""
            if not data:
                break
            screen += data
        if not answered_key and b"(or press Enter to skip): " in screen:
            os.write(fd, key.encode() + b"\n")
            answered_key = True
        if not typed and b"leave blank to skip): " in screen and not termios.tcgetattr(fd)[3] & termios.ECHO:
            os.write(fd, password.encode() + b"\r")
            typed = True
        done, st = os.waitpid(pid, os.WNOHANG)
        if done:
            status = st
            break
    if status is None:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        _, status = os.waitpid(pid, 0)
    try:
        while True:
            ready, _, _ = select.select([fd], [], [], 0)
            if not ready:
                break
            data = os.read(fd, 65536)
            if not data:
                break
            screen += data
    except OSError:
        pass
    os.close(fd)
    code = os.waitstatus_to_exitcode(status)
    return screen.decode("utf-8", "replace"), code


if __name__ == "__main__":
    os.makedirs(HOME, exist_ok=True)
    unittest.main()
