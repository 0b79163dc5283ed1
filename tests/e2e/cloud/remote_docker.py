"""`docker` on the test account of the cloud tests: the local stand-in docker behind
a thin layer for what only the remote flow uses. It records every call (argument
vector, user id, whether sudo ran it) in remote-calls.jsonl, answers --version,
turns `rm -f` into stop + rm, writes its process id for `logs`, and for `run` reads
--env-file NAME=value lines into its environment, passing only `-e NAME` on, so no
value ever stands in an argument vector.
"""
import json
import os
import subprocess
import sys

real = os.environ["ZELKO_TEST_FAKE_DOCKER"]
state = os.environ["FAKE_DOCKER_STATE"]
args = sys.argv[1:]
with open(os.path.join(state, "remote-calls.jsonl"), "a") as f:
    f.write(json.dumps({"argv": ["docker"] + args, "uid": os.getuid(),
                        "sudo": "SUDO_USER" in os.environ}) + "\n")
if args == ["--version"]:
    print("Docker version 24.0.7, build afdd53b")
    sys.exit(0)
if args[:2] == ["rm", "-f"]:
    subprocess.call([real, "stop", args[-1]], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    args = ["rm", args[-1]]
if args[:1] == ["logs"]:
    with open(os.path.join(state, "logs-follower.pid"), "w") as f:
        f.write(str(os.getpid()))
if args[:1] == ["run"] and "--env-file" in args:
    i = args.index("--env-file")
    names = []
    with open(args[i + 1]) as f:
        for line in f:
            k, _, v = line.rstrip("\n").partition("=")
            os.environ[k] = v
            names += ["-e", k]
    args = args[:i] + names + args[i + 2:]
os.execv(real, [real] + args)
