#!/usr/bin/env python3
"""A simulator port that cannot take a connection for a moment (the process
has no descriptor, memory or thread to spare) takes it once it can: the
control request sent meanwhile is answered, and so are later ones. A failed
accept must not end the port's service while its socket still listens:
every later request would wait there for a reply that never comes."""
import json
import os
import resource
import socket
import subprocess
import sys
import threading
import unittest

SOURCE = os.environ["CNC_SOURCE_DIR"]
HOST = os.environ.get("CNC_TEST_HOST", "127.0.0.2")
PYTHON = os.environ.get("CNCSIM_PYTHON", sys.executable)
sys.path.insert(0, os.path.join(SOURCE, "tools", "cncsim"))
from cncsim_lib import control  # noqa: E402

# Generous on a loaded machine; a port that gave up never answers at all.
REPLY_S = 20
# How long the simulator may take to meet the shortage.
SHORTAGE_S = 10


def lowest_free_descriptor(pid):
    used = {int(name) for name in os.listdir("/proc/%d/fd" % pid)}
    return next(fd for fd in range(len(used) + 1) if fd not in used)


def address_space(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no VmSize for %d" % pid)


def answer(conn):
    """The reply line to a request sent on conn, as an object."""
    data = b""
    while not data.endswith(b"\n"):
        chunk = conn.recv(4096)
        if not chunk:
            raise AssertionError("the control port closed the connection")
        data += chunk
    return json.loads(data)


class ControlPortAfterFailedAccept(unittest.TestCase):
    def setUp(self):
        # The simulator loads none of our libraries: no sanitizer runtime
        # that a sanitized build preloads into this interpreter.
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        self.sim = subprocess.Popen([PYTHON, os.path.join(SOURCE, "tools", "cncsim", "cncsim"), "--host", HOST],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.log = []
        self.logged = threading.Condition()
        self.collector = threading.Thread(target=self.collect, daemon=True)
        self.collector.start()
        self.addCleanup(self.stop)
        self.assertEqual(self.sim.stdout.readline(), b"cncsim ready\n")

    def stop(self):
        self.sim.terminate()
        try:
            self.sim.wait(10)
        except subprocess.TimeoutExpired:
            self.sim.kill()
            self.sim.wait()
        self.collector.join()
        self.sim.stdout.close()
        self.sim.stderr.close()

    def collect(self):
        for line in self.sim.stderr:
            with self.logged:
                self.log.append(line.decode("utf-8", "replace"))
                self.logged.notify_all()

    def said(self, text, seconds):
        with self.logged:
            return self.logged.wait_for(lambda: any(text in line for line in self.log), seconds)

    def shortage(self, limit, value, said):
        """A ping sent while the simulator runs with the resource limit at
        value is answered once the limit is lifted, and so is the next."""
        pid = self.sim.pid
        soft, hard = resource.prlimit(pid, limit)
        resource.prlimit(pid, limit, (value, hard))
        try:
            waiting = socket.create_connection((HOST, control.PORT), timeout=REPLY_S)
            self.addCleanup(waiting.close)
            waiting.sendall(b'{"cmd":"ping"}\n')
            # However slowly the simulator runs, it meets the shortage before
            # it is lifted; a simulator that says nothing is not waited for
            # longer.
            self.said(said, SHORTAGE_S)
        finally:
            resource.prlimit(pid, limit, (soft, hard))
        self.assertEqual(answer(waiting), {"ok": True})
        with socket.create_connection((HOST, control.PORT), timeout=REPLY_S) as later:
            later.sendall(b'{"cmd":"ping"}\n')
            self.assertEqual(answer(later), {"ok": True})
        self.assertIsNone(self.sim.poll())

    def test_no_descriptor_left(self):
        # The simulator is idle: its next descriptor is the lowest free one.
        self.shortage(resource.RLIMIT_NOFILE, lowest_free_descriptor(self.sim.pid), "cannot take a connection")

    def test_no_thread_can_start(self):
        # Room for small objects, none for a thread's stack.
        self.shortage(resource.RLIMIT_AS, address_space(self.sim.pid) + (2 << 20), "cannot serve a connection")


if __name__ == "__main__":
    unittest.main()
