"""A partial connect through liblinkpump.so: the controller takes the main
and program-name connections and refuses the channel's. The simulator
serves on port 60001 behind a relay on the controller's port 60000 that
stops listening after two connections."""

import os
import socket
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "wirespeak"))
from simfixture import Sim  # noqa: E402
from test_linkpump_exports import arr, load_library  # noqa: E402


class Relay:
    """Relays the first `limit` connections on host:60000 to host:60001."""

    def __init__(self, host, limit):
        self.host = host
        self.listener = socket.create_server((host, 60000))
        self.limit = limit
        self.links = []
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        for i in range(self.limit):
            conn, _ = self.listener.accept()
            # Closed before the last relayed connection can answer, so a
            # client that connects after it is refused.
            if i == self.limit - 1:
                self.listener.close()
            upstream = socket.create_connection((self.host, 60001))
            self.links += [conn, upstream]
            for a, b in ((conn, upstream), (upstream, conn)):
                threading.Thread(target=self.pump, args=(a, b), daemon=True).start()

    @staticmethod
    def pump(src, dst):
        try:
            while True:
                data = src.recv(4096)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def close(self):
        for s in self.links:
            s.close()


class TestLinkpumpPartialConnect(unittest.TestCase):
    def test_channel_refused_leaves_main_connected(self):
        os.chdir(os.environ["CNC_TEST_SCRATCH"])
        host = os.environ["CNC_TEST_HOST"]
        sim = Sim(host)
        sim.start("--port", "60001")
        relay = Relay(host, 2)
        lib = load_library()
        try:
            self.assertTrue(lib.addTargetCnc(8, 1, host.encode(), 0))
            self.assertFalse(lib.connect(8))
            # The main client stays connected and answers.
            self.assertTrue(lib.getTcpConnectFlag(8))
            sim.control(cmd="set", vars={"20010": 31})
            values = arr(0)
            self.assertEqual(lib.readVars(arr(20010), 1, values, 8), 0)
            self.assertEqual(values[0], 31)
            # The channel's client is not: its commands find no socket.
            self.assertEqual(lib.fileEnd(1, 8), 7)
            self.assertTrue(lib.removeTargetCnc(8))
        finally:
            relay.close()
            sim.stop()


if __name__ == "__main__":
    unittest.main()
