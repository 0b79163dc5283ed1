"""Checks a model bridge config.yaml: the keys in the written order, the values the
bridge sets, the zero values, the keys left out, and the management hash against the
key file. Usage: check_model_bridge_config.py CONFIG KEYFILE PORT AUTHDIR

Prints one line per problem and exits 1 when there is any. Run with Debian's
/usr/bin/python3 (python3-yaml, python3-bcrypt).
"""
import sys

import bcrypt
import yaml

TOP = [
    "proxy-url", "disable-image-generation", "enable-gemini-cli-endpoint", "force-model-prefix",
    "request-log", "api-keys", "passthrough-headers", "streaming", "host", "port", "tls",
    "remote-management", "auth-dir", "debug", "pprof", "commercial-mode", "logging-to-file",
    "logs-max-total-size-mb", "error-logs-max-files", "usage-statistics-enabled",
    "redis-usage-queue-retention-seconds", "disable-cooling", "auth-auto-refresh-workers",
    "request-retry", "max-retry-credentials", "max-retry-interval", "quota-exceeded", "routing",
    "ws-auth", "gemini-api-key", "codex-api-key", "codex-header-defaults", "claude-api-key",
    "claude-header-defaults", "openai-compatibility", "vertex-api-key", "ampcode", "payload",
]
NESTED = {
    "tls": ["enable", "cert", "key"],
    "remote-management": ["allow-remote", "secret-key", "disable-control-panel",
                          "disable-auto-update-panel", "panel-github-repository"],
    "pprof": ["enable", "addr"],
    "quota-exceeded": ["switch-project", "switch-preview-model", "antigravity-credits"],
    "codex-header-defaults": ["user-agent", "beta-features"],
    "claude-header-defaults": ["user-agent", "package-version", "runtime-version", "os", "arch", "timeout"],
    "ampcode": ["upstream-url", "upstream-api-key", "restrict-management-to-localhost", "model-mappings",
                "force-model-mappings"],
    "payload": ["default", "default-raw", "override", "override-raw", "filter"],
    "streaming": [],
    "routing": [],
}
EMPTY_LISTS = ["api-keys", "gemini-api-key", "codex-api-key", "claude-api-key", "openai-compatibility",
               "vertex-api-key"]
SET_BY_BRIDGE = {("host",), ("port",), ("auth-dir",), ("remote-management", "secret-key")}


def zero(value):
    return value in (False, 0, "", [], {}, None)


def main(config_path, key_path, port, auth_dir):
    problems = []
    with open(config_path, "rb") as f:
        doc = yaml.safe_load(f)
    with open(key_path, "rb") as f:
        key = f.read()
    if not isinstance(doc, dict):
        print("not a mapping")
        return 1
    if list(doc) != TOP:
        problems.append("top-level keys %r" % list(doc))
    for section, keys in NESTED.items():
        got = doc.get(section)
        if not isinstance(got, dict) or list(got) != keys:
            problems.append("%s keys %r" % (section, None if not isinstance(got, dict) else list(got)))
    for name in EMPTY_LISTS:
        if doc.get(name) != []:
            problems.append("%s is %r, not an empty list" % (name, doc.get(name)))
    for name in ["default", "default-raw", "override", "override-raw", "filter"]:
        if (doc.get("payload") or {}).get(name) != []:
            problems.append("payload.%s is not an empty list" % name)
    if (doc.get("ampcode") or {}).get("model-mappings") != []:
        problems.append("ampcode.model-mappings is not an empty list")

    if doc.get("host") != "127.0.0.1":
        problems.append("host %r" % doc.get("host"))
    if doc.get("port") != int(port):
        problems.append("port %r, want %s" % (doc.get("port"), port))
    if doc.get("auth-dir") != auth_dir:
        problems.append("auth-dir %r, want %r" % (doc.get("auth-dir"), auth_dir))
    management = doc.get("remote-management") or {}
    if management.get("allow-remote") is not False:
        problems.append("allow-remote %r" % management.get("allow-remote"))
    secret = management.get("secret-key")
    if not isinstance(secret, str) or not secret.startswith("$2a$10$"):
        problems.append("secret-key is not a cost-10 $2a$ hash")
    elif not bcrypt.checkpw(key, secret.encode()):
        problems.append("secret-key does not verify against the key file")

    # Everything the bridge does not set is at its zero value.
    for name, value in doc.items():
        if isinstance(value, dict):
            for inner, v in value.items():
                if (name, inner) not in SET_BY_BRIDGE and not zero(v):
                    problems.append("%s.%s is %r" % (name, inner, v))
        elif (name,) not in SET_BY_BRIDGE and not zero(value):
            problems.append("%s is %r" % (name, value))

    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:5]))
