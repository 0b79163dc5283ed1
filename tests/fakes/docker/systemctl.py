"""A stand-in for `systemctl`, for tests that start the fake Docker engine.

Every call is appended to systemctl-calls.jsonl in FAKE_DOCKER_STATE.
`systemctl start docker` (and `--user start docker-desktop`) brings the fake engine
up unless config.json says "engine_start_works": false; then it fails with exit
status 1. Anything else succeeds and does nothing.
"""
import json
import os
import sys

d = os.environ.get("FAKE_DOCKER_STATE")
if not d:
    sys.stderr.write("fake systemctl: FAKE_DOCKER_STATE is not set\n")
    sys.exit(1)
args = sys.argv[1:]
with open(os.path.join(d, "systemctl-calls.jsonl"), "a") as f:
    f.write(json.dumps({"argv": ["systemctl"] + args}) + "\n")
words = [a for a in args if a != "--user"]
if words[:1] == ["start"] and words[1:2] in (["docker"], ["docker-desktop"]):
    try:
        with open(os.path.join(d, "config.json")) as f:
            cfg = json.load(f)
    except (FileNotFoundError, json.JSONDecodeError):
        cfg = {}
    if not cfg.get("engine_start_works", True):
        sys.stderr.write("Failed to start docker.service: Unit docker.service not found.\n")
        sys.exit(1)
    open(os.path.join(d, "engine-started"), "w").close()
