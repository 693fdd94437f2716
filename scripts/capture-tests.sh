#!/usr/bin/env bash
# capture-tests.sh BUILD_DIR PCAP [CTEST_ARGS...]: runs the build's tests in a
# network namespace that has, beside loopback, an interface holding the
# default routes, and records with tcpdump every packet that takes that way
# out: a test that would reach another host shows up there. Prints what was
# seen. Needs root and tcpdump (not part of setup.sh: CI does not use it).
set -euo pipefail
dir=$1
pcap=$2
shift 2
[ "$(id -u)" -eq 0 ] || { echo "capture-tests: needs root" >&2; exit 1; }
command -v tcpdump >/dev/null || { echo "capture-tests: needs tcpdump" >&2; exit 1; }

inside='
set -euo pipefail
ip link set lo up
# A veth pair stands in for the dummy interface (no module needed): out0
# holds the default routes through a gateway that answers to nothing, so a
# packet meant for another host leaves by out0 as it would on a real network.
ip link add out0 type veth peer name out1
ip link set out0 addrgenmode none
ip link set out1 addrgenmode none
ip addr add 10.213.0.1/24 dev out0
ip -6 addr add fd00:213::1/64 dev out0 nodad
ip link set out1 up
ip link set out0 up
mac=$(ip -o link show out1 | grep -o "link/ether [0-9a-f:]*" | cut -d" " -f2)
ip neigh add 10.213.0.2 lladdr "$mac" dev out0 nud permanent
ip -6 neigh add fd00:213::2 lladdr "$mac" dev out0 nud permanent
ip route add default via 10.213.0.2 dev out0
ip -6 route add default via fd00:213::2 dev out0
pcap=$1; shift
# The kernel announces the new address for a moment: only what follows counts.
sleep 2
tcpdump -i out0 -n -U -w "$pcap" 2>"$pcap.tcpdump.log" &
dump=$!
# tcpdump is ready once it says so.
for _ in $(seq 100); do grep -q listening "$pcap.tcpdump.log" && break; sleep 0.1; done
status=0
"$@" || status=$?
sleep 1
kill -INT "$dump"
wait "$dump" || true
exit $status
'
status=0
unshare --net -- bash -c "$inside" capture "$pcap" ctest --test-dir "$dir" --output-on-failure "$@" || status=$?
echo "capture-tests: tests exited $status; packets that left loopback:"
tcpdump -n -r "$pcap" 2>/dev/null | tee "$pcap.txt" | head -n 200
echo "capture-tests: $(wc -l <"$pcap.txt") packets (the list is in $pcap.txt)"
exit $status
