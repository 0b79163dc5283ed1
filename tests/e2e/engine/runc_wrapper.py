"""The suite engine's container runtime: runc, after leaving out of a new container's
capability sets those that this machine's own bounding set lacks.

Some sandboxes and CI machines run everything without a capability or two (such as
CAP_SYS_RESOURCE); runc then refuses a privileged container ("unable to apply caps:
operation not permitted") that a normal machine runs. The product's arguments stay as
they are: only what the host cannot grant at all is left out.
"""
import json
import os
import sys

RUNC = "/usr/sbin/runc"

# Linux capability numbers (linux/capability.h).
NAMES = ["CHOWN", "DAC_OVERRIDE", "DAC_READ_SEARCH", "FOWNER", "FSETID", "KILL", "SETGID", "SETUID", "SETPCAP",
         "LINUX_IMMUTABLE", "NET_BIND_SERVICE", "NET_BROADCAST", "NET_ADMIN", "NET_RAW", "IPC_LOCK", "IPC_OWNER",
         "SYS_MODULE", "SYS_RAWIO", "SYS_CHROOT", "SYS_PTRACE", "SYS_PACCT", "SYS_ADMIN", "SYS_BOOT", "SYS_NICE",
         "SYS_RESOURCE", "SYS_TIME", "SYS_TTY_CONFIG", "MKNOD", "LEASE", "AUDIT_WRITE", "AUDIT_CONTROL", "SETFCAP",
         "MAC_OVERRIDE", "MAC_ADMIN", "SYSLOG", "WAKE_ALARM", "BLOCK_SUSPEND", "AUDIT_READ", "PERFMON", "BPF",
         "CHECKPOINT_RESTORE"]


def bounding_set():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("CapBnd:"):
                mask = int(line.split()[1], 16)
                return {"CAP_" + n for i, n in enumerate(NAMES) if mask >> i & 1}
    return None


def trim_bundle(bundle):
    allowed = bounding_set()
    if allowed is None:
        return
    path = os.path.join(bundle, "config.json")
    with open(path) as f:
        config = json.load(f)
    caps = config.get("process", {}).get("capabilities")
    if not caps:
        return
    changed = False
    for kind, names in caps.items():
        kept = [n for n in names or [] if n in allowed]
        if kept != (names or []):
            caps[kind] = kept
            changed = True
    if changed:
        with open(path + ".tmp", "w") as f:
            json.dump(config, f)
        os.replace(path + ".tmp", path)


def main(argv):
    if "create" in argv and "--bundle" in argv:
        trim_bundle(argv[argv.index("--bundle") + 1])
    os.execv(RUNC, [RUNC] + argv)


if __name__ == "__main__":
    main(sys.argv[1:])
