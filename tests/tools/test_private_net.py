#!/usr/bin/env python3
"""In the tests' private network (scripts/private-net.sh) the kernel never
hands out the controller's fixed ports to a socket bound to port 0: such a
socket on the wildcard address, in one test, kept the simulator of another
from its port on its own address ("Address already in use")."""
import json
import os
import subprocess
import sys
import unittest

SOURCE = os.environ["CNC_SOURCE_DIR"]
sys.path.insert(0, os.path.join(SOURCE, "tools", "cncsim"))
from cncsim_lib import control, ctlservices, discovery, tcp_port  # noqa: E402

# The simulator's ports, a relay's upstream and the port a test expects
# nothing to listen on.
FIXED = sorted({tcp_port.PORT, control.PORT, discovery.PORT, ctlservices.COMMAND_PORT,
                ctlservices.PROGRESS_PORT, 60001, 60010})

# Run in a namespace of its own: narrows the automatic ports to those around
# the fixed ones, then takes every one it is given, TCP and UDP alike.
TAKE_ALL = r"""
import errno, json, socket
with open("/proc/sys/net/ipv4/ip_local_port_range", "w") as f:
    f.write("%d %d" % (LOW, HIGH))
given = {}
for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
    held, ports = [], []
    while True:
        s = socket.socket(socket.AF_INET, kind)
        try:
            s.bind(("0.0.0.0", 0))
        except OSError as e:
            s.close()
            if e.errno != errno.EADDRINUSE:
                raise
            break
        held.append(s)
        ports.append(s.getsockname()[1])
    given["tcp" if kind == socket.SOCK_STREAM else "udp"] = ports
    for s in held:
        s.close()
print(json.dumps(given))
"""


class TestPrivateNet(unittest.TestCase):
    def test_automatic_ports_never_fixed_ones(self):
        low, high = FIXED[0] - 300, FIXED[-1] + 300
        script = TAKE_ALL.replace("LOW", str(low)).replace("HIGH", str(high))
        out = subprocess.run(["bash", os.path.join(SOURCE, "scripts", "private-net.sh"), sys.executable, "-c", script],
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(out.returncode, 0, out.stderr)
        given = json.loads(out.stdout)
        for kind, ports in given.items():
            # The range was taken whole but for the fixed ones.
            self.assertGreater(len(ports), high - low - 150, kind)
            self.assertEqual(sorted(set(ports) & set(FIXED)), [], kind)


if __name__ == "__main__":
    unittest.main()
