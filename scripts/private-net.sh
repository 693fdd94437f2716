#!/usr/bin/env bash
# private-net.sh COMMAND [ARGS...]: runs COMMAND in a network namespace of its
# own whose only interface is loopback, so nothing it starts can send a packet
# to another host, even by mistake. Tests that need further addresses make
# their own namespaces inside it. Root makes a plain network namespace (as CI
# does); anyone else gets one inside a user namespace of their own.
# The kernel hands out no port of 60000-60099 to a socket bound to port 0:
# the controller's fixed ports are there, and such a socket on the wildcard
# address in one test kept the simulator of another from its own address.
set -euo pipefail
inside='ip link set lo up || exit 1
echo 60000-60099 >/proc/sys/net/ipv4/ip_local_reserved_ports || exit 1
[ -z "$(ip -o link show | grep -v " lo:")" ] || { echo "private-net: more than loopback" >&2; exit 1; }
export CNC_PRIVATE_NET=1
exec "$@"'
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --net -- bash -c "$inside" private-net "$@"
fi
exec unshare --map-root-user --net -- bash -c "$inside" private-net "$@"
