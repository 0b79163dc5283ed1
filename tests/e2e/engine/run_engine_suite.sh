#!/usr/bin/env bash
# The real-engine suite: zelko-client against Debian's Docker engine.
#
#   run_engine_suite.sh <zelko-client> [python3]
#
# Starts its own dockerd (root only) with its own socket, data and exec folders, pid
# file and bridge, publishing on 127.0.0.1 only and leaving the firewall alone, with a
# registry mirror on 127.0.0.1 (Debian's docker-registry) that serves the stand-in
# image under the product's image name, so that the product's own `docker pull` works
# offline. An engine the machine already runs is never used: the suite removes the
# server container and images, and the product's pulls would leave the loopback.
# Everything the suite starts or adds is removed on the way out (containers, images,
# volumes, dockerd and its containerd, the registry, the bridge, leftover mounts),
# also when a test fails.
#
# Exit status: 0 passed, 1 failed, 77 skipped (one line says why).
set -uo pipefail

client=${1:?usage: run_engine_suite.sh <zelko-client> [python3]}
python=${2:-/usr/bin/python3}
here=$(cd "$(dirname "$0")" && pwd)
suite_start=$(date +%s)

skip() {
  echo "SKIPPED: $*"
  exit 77
}

# The client is Debian's (/usr/bin/docker, from docker.io), whatever else is first on
# PATH: it is the one our Debian package recommends, and the one that matches the
# engine under test.
docker_cli=/usr/bin/docker
for tool in dockerd "$docker_cli" docker-registry busybox; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing (Debian packages docker.io, docker-registry and busybox-static; scripts/setup.sh installs them)"
done
# The image needs a busybox that runs without libraries.
busybox_bin=$(command -v busybox)
if ! file_out=$(LC_ALL=C readelf -d "$busybox_bin" 2>&1) || grep -q NEEDED <<<"$file_out"; then
  skip "busybox at $busybox_bin is not static (install busybox-static)"
fi

work=$(mktemp -d /tmp/zelko-engine.XXXXXX)
chmod 0755 "$work"
mkdir -p "$work/bin"
ln -s "$docker_cli" "$work/bin/docker"
export PATH="$work/bin:/usr/sbin:/usr/bin:/sbin:/bin"

dockerd_pid=""
registry_pid=""
bridge=""
engine_host=unix://$work/docker.sock

d() { DOCKER_HOST=$engine_host "$docker_cli" "$@"; }

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  if [ -n "$dockerd_pid" ] && kill -0 "$dockerd_pid" 2>/dev/null; then
    # Containers first, so that the engine ends their proxies and network namespaces.
    for id in $(d ps -aq 2>/dev/null); do d rm -f "$id" >/dev/null 2>&1; done
  fi
  if [ -n "$dockerd_pid" ]; then
    kill -TERM "$dockerd_pid" 2>/dev/null
    for _ in $(seq 1 100); do kill -0 "$dockerd_pid" 2>/dev/null || break; sleep 0.2; done
    kill -KILL "$dockerd_pid" 2>/dev/null
    wait "$dockerd_pid" 2>/dev/null
  fi
  if [ -n "$registry_pid" ]; then
    kill -TERM "$registry_pid" 2>/dev/null
    wait "$registry_pid" 2>/dev/null
  fi
  [ -n "$bridge" ] && ip link del "$bridge" 2>/dev/null
  # Mounts an engine that had to be killed may leave (overlay layers, namespaces).
  findmnt -rn -o TARGET 2>/dev/null | grep "^$work/" | sort -r | while read -r m; do umount -l "$m" 2>/dev/null; done
  rm -rf "$work"
  echo "engine suite: $(( $(date +%s) - suite_start ))s"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

free_port() { "$python" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

wait_for() {  # seconds, command...
  local limit=$1; shift
  local end=$(( $(date +%s) + limit ))
  while [ "$(date +%s)" -lt "$end" ]; do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  return 1
}

registry_port=$(free_port)
registry_url=http://127.0.0.1:$registry_port

[ "$(id -u)" = 0 ] || skip "starting the suite's own dockerd needs root"
# A bridge and subnet of our own, on a /24 that no interface of this machine uses.
subnet=""
for n in $(seq 240 254); do
  if ! ip -4 addr show 2>/dev/null | grep -q "inet 172\.31\.$n\."; then subnet=172.31.$n; break; fi
done
[ -n "$subnet" ] || skip "no free 172.31.240-254.0/24 subnet for the suite's bridge"
bridge=zkeng$$
bridge=${bridge:0:15}
if ! err=$( { ip link add "$bridge" type bridge && ip addr add "$subnet.1/24" dev "$bridge" &&
              ip link set "$bridge" up; } 2>&1); then
  ip link del "$bridge" 2>/dev/null
  bridge=""
  skip "cannot create a network bridge for dockerd: $err"
fi
# runc behind a wrapper that leaves out the capabilities this machine cannot grant at all
# (a sandbox without CAP_SYS_RESOURCE cannot run a privileged container otherwise).
{ echo "#!$python"; cat "$here/runc_wrapper.py"; } >"$work/bin/runc-suite"
chmod 0755 "$work/bin/runc-suite"
# Published ports bind 127.0.0.1 only (--ip) through the engine's port proxy; without
# firewall rules (--iptables=false) nothing of the machine's firewall changes, and the
# host reaches the containers over the bridge directly.
dockerd --data-root "$work/data" --exec-root "$work/exec" --pidfile "$work/dockerd.pid" \
  -H "$engine_host" --bridge "$bridge" --ip 127.0.0.1 --iptables=false --ip-masq=false \
  --add-runtime "zelko-suite=$work/bin/runc-suite" --default-runtime zelko-suite \
  --registry-mirror "$registry_url" --log-level error >"$work/dockerd.log" 2>&1 &
dockerd_pid=$!
if ! wait_for 60 d version; then
  reason=$(grep -v '^\s*$' "$work/dockerd.log" | tail -n 1)
  skip "dockerd did not start: ${reason:-no answer on $engine_host within 60 s}"
fi
echo "started dockerd $(d version --format '{{.Server.Version}}') on $engine_host (bridge $bridge, $(d info --format '{{.Driver}}') storage)"
export DOCKER_HOST=$engine_host

# The product publishes fixed host ports; a program of this machine on one of them would
# be ended by the port reclamation under test.
for port in 8080 8090 8082 8089 4001 9090; do
  if holders=$(ss -H -l -n -p -t -u "sport = :$port" 2>/dev/null) && [ -n "$holders" ]; then
    skip "port $port is in use on this machine ($(tr -s ' ' <<<"$holders" | head -n 1)); the suite needs the server's ports"
  fi
done

# The stand-in server image, offline: a static busybox and the server script.
rootfs=$work/rootfs
mkdir -p "$rootfs/bin" "$rootfs/app" "$rootfs/tmp" "$rootfs/var/lib/devarizarar"
cp "$busybox_bin" "$rootfs/bin/busybox"
for applet in sh httpd sleep cat mkdir echo; do ln -s busybox "$rootfs/bin/$applet"; done
install -m 0755 "$here/zelko-server.sh" "$rootfs/app/zelko-server"
if ! err=$(tar -C "$rootfs" -c . | d import --change 'CMD ["/app/zelko-server"]' - zelko-suite/server:built 2>&1); then
  echo "FAILED: docker import of the stand-in image: $err"
  exit 1
fi
# The same without the server command: a run the engine creates but cannot start.
mkdir -p "$work/no-server/bin"
cp "$busybox_bin" "$work/no-server/bin/busybox"
tar -C "$work/no-server" -c . | d import - zelko-suite/no-server:1 >/dev/null || { echo "FAILED: docker import"; exit 1; }
# An engine that cannot run containers here (cgroups, namespaces, seccomp) is a reason
# to skip, not a failure of the product.
if ! err=$(d run --rm --network none zelko-suite/server:built /bin/echo ok 2>&1); then
  skip "this engine cannot run a container here: $(tail -n 1 <<<"$err")"
fi

# The registry mirror: the stand-in image under the product's name and both edition
# tags, pulled through the mirror as a user's engine would pull from the hub.
mkdir -p "$work/registry"
cat >"$work/registry.yml" <<YAML
version: 0.1
log:
  level: error
storage:
  filesystem:
    rootdirectory: $work/registry
http:
  addr: 127.0.0.1:$registry_port
YAML
docker-registry serve "$work/registry.yml" >"$work/registry.log" 2>&1 &
registry_pid=$!
if ! wait_for 20 "$python" -c "import urllib.request; urllib.request.urlopen('$registry_url/v2/', timeout=2)"; then
  echo "FAILED: docker-registry did not answer on $registry_url: $(tail -n 1 "$work/registry.log")"
  exit 1
fi
mirrored=0
for tag in debian-latest kali-latest; do
  d tag zelko-suite/server:built "127.0.0.1:$registry_port/vezozozaz/devarizarar:$tag" &&
    d push "127.0.0.1:$registry_port/vezozozaz/devarizarar:$tag" >/dev/null &&
    d rmi "127.0.0.1:$registry_port/vezozozaz/devarizarar:$tag" >/dev/null && mirrored=$((mirrored + 1))
done
[ "$mirrored" = 2 ] || { echo "FAILED: could not push the stand-in image to $registry_url"; exit 1; }

echo "set up in $(( $(date +%s) - suite_start ))s"
ZELKO_CLIENT=$client ENGINE_SUITE_WORK=$work REGISTRY_URL=$registry_url \
  "$python" -u "$here/engine_test.py" -v ${ENGINE_TESTS:-}
