#!/bin/sh
# The stand-in server of the real-engine suite, run by busybox inside the container as
# /app/zelko-server: the container interface only (health, failover, the published
# ports and the readiness line), plus a boot counter kept in the data folder so that a
# log shows which run wrote it.
data=/var/lib/devarizarar
mkdir -p "$data" /www/api/v1/monitor
boot=$(( $(cat "$data/boots" 2>/dev/null || echo 0) + 1 ))
echo "$boot" > "$data/boots"
echo "stand-in boot $boot args:$*"
# Only whether a password arrived, never its value.
if [ -n "$ORACLE_KEY_PASSWORD$BOOT_KEY_PASSWORD" ]; then echo "stand-in boot $boot has a boot-key password"; fi
if [ -d /root/.config/zelko-server/.key ]; then echo "stand-in boot $boot sees its key folder"; fi
echo ok > /www/health
echo '{"data":{"phase":"normal","rootStatus":1}}' > /www/api/v1/monitor/root-failover
for port in 8080 8082 8089 9090 4001; do httpd -p "$port" -h /www; done
httpd -p 8090 -h /www
echo "Starting ZELKO-SERVER on 0.0.0.0:8090"
# docker stop sends TERM to this shell (PID 1): end at once instead of after its grace.
trap 'exit 0' TERM INT
sleep 2147483647 &
wait $!
