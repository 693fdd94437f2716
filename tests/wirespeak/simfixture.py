"""The controller simulator on the test's own address, for ctypes tests."""

import json
import os
import socket
import subprocess
import sys


class Sim:
    def __init__(self, host):
        self.host = host
        self.proc = None

    def start(self, *args):
        python = os.environ.get("CNCSIM_PYTHON", sys.executable)
        self.proc = subprocess.Popen([python, os.environ["CNCSIM"], "--host", self.host, *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.proc.stdout.readline()
        if b"cncsim ready" not in line:
            raise RuntimeError("simulator did not start")

    def stop(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(10)
            self.proc = None

    def control(self, **request):
        with socket.create_connection((self.host, 60099), timeout=10) as conn:
            conn.sendall((json.dumps(request) + "\n").encode())
            reply = json.loads(conn.makefile("rb").readline())
        if not reply.get("ok"):
            raise RuntimeError("control %r: %s" % (request, reply.get("error")))
        return reply

    def received(self):
        """Request bodies (after the 7-byte header), oldest first."""
        return [bytes.fromhex(f)[7:] for f in self.control(cmd="received", service="protocol")["frames"]]
