"""The client libraries under a faulty controller: Linkpump (blocking
target) and Wirespeak through ctypes, each against its own simulator,
writing a ring of addresses while the simulator injects random faults from
a fixed seed. At the end every address holds its last confirmed value or a
value written after it whose answer was lost (a reply dropped after the
write was served), and the process's memory has stayed flat. Prints one
JSON line with the counts; exit status 1 on a fault.

usage: soak_clients.py LINKPUMP_HOST WIRESPEAK_HOST SEED SECONDS
"""

import ctypes
import json
import os
import random
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wirespeak"))
from simfixture import Sim  # noqa: E402

I32 = ctypes.c_int32
P32 = ctypes.POINTER(I32)
PROGRAM_DIR = os.environ["CNC_PROGRAM_DIR"]

# Faults a shop floor produces, with their parameters.
FAULTS = [
    {"kind": "drop"}, {"kind": "delay", "ms": 300}, {"kind": "length", "delta": 3},
    {"kind": "error"}, {"kind": "close"}, {"kind": "split", "k": 3, "ms": 40},
    {"kind": "trickle", "ms": 5}, {"kind": "stall"},
]


def rss_kb():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def arr(values):
    return (I32 * len(values))(*values)


class Client:
    """One library writing a ring of addresses of channel 1 against its simulator."""

    RING = 1000

    def __init__(self, name, sim, first_address, rng):
        self.name = name
        self.sim = sim
        self.first_address = first_address
        self.rng = rng
        # address: [last confirmed value, values written after it without an answer]
        self.possible = {}
        self.confirmed = 0
        self.writes = 0
        self.failed = 0
        self.faults = 0
        self.error = None

    def inject(self):
        fault = dict(self.rng.choice(FAULTS))
        fault["nth"] = self.rng.randint(1, 4)
        self.sim.control(cmd="clear_faults")
        self.sim.control(cmd="fault", service="protocol", **fault)
        self.faults += 1

    def run(self, seconds):
        try:
            self.connect()
            end = time.monotonic() + seconds
            next_fault = time.monotonic() + self.rng.uniform(0.2, 1.0)
            while time.monotonic() < end:
                if time.monotonic() >= next_fault:
                    self.inject()
                    next_fault = time.monotonic() + self.rng.uniform(0.2, 1.0)
                address = self.first_address + self.writes % self.RING
                value = self.rng.randint(-2**31, 2**31 - 1)
                self.writes += 1
                if self.write(address, value):
                    self.possible[address] = [value]
                    self.confirmed += 1
                else:
                    self.possible.setdefault(address, [None]).append(value)
                    self.failed += 1
                    self.recover()
            self.sim.control(cmd="clear_faults")
        except Exception as e:  # reported in the summary
            self.error = "%s: %r" % (self.name, e)

    def check(self):
        """Addresses whose value is none the library may have left there."""
        wrong = []
        with socket.create_connection((self.sim.host, 60099), timeout=10) as conn:
            replies = conn.makefile("rb")
            for address, values in self.possible.items():
                conn.sendall((json.dumps({"cmd": "get", "addr": address}) + "\n").encode())
                held = json.loads(replies.readline()).get("value")
                if held not in values and not (values[0] is None and held == 0):
                    wrong.append((address, values[:3], held))
        return wrong


class Linkpump(Client):
    def connect(self):
        self.lib = ctypes.CDLL(os.path.join(PROGRAM_DIR, "liblinkpump.so"))
        self.lib.addTargetCnc.argtypes = [ctypes.c_int, ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
        self.lib.addTargetCnc.restype = ctypes.c_bool
        self.lib.connect.argtypes = [ctypes.c_int]
        self.lib.connect.restype = ctypes.c_bool
        self.lib.writeVars.argtypes = [P32, ctypes.c_int, P32, ctypes.c_int]
        self.lib.writeVars.restype = I32
        if not self.lib.addTargetCnc(1, 1, self.sim.host.encode(), 0) or not self.lib.connect(1):
            raise RuntimeError("linkpump: no connection")

    def write(self, address, value):
        return self.lib.writeVars(arr([address]), 1, arr([value]), 1) == 0

    def recover(self):
        self.lib.connect(1)


class Wirespeak(Client):
    def connect(self):
        self.lib = ctypes.CDLL(os.path.join(PROGRAM_DIR, "libwirespeak.so"))
        self.lib.tcpConnect.argtypes = [ctypes.c_char_p]
        self.lib.writeVars.argtypes = [P32, I32, P32, I32]
        self.lib.writeVars.restype = I32
        if self.lib.tcpConnect(self.sim.host.encode()) != 1:
            raise RuntimeError("wirespeak: no connection")

    def write(self, address, value):
        return self.lib.writeVars(arr([address]), 1, arr([value]), 1000) == 0

    def recover(self):
        self.lib.tcpConnect(self.sim.host.encode())


def main():
    lp_host, ws_host, seed, seconds = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
    sims = [Sim(lp_host), Sim(ws_host)]
    for sim in sims:
        sim.start()
    try:
        clients = [Linkpump("linkpump", sims[0], 1020000, random.Random(seed)),
                   Wirespeak("wirespeak", sims[1], 1030000, random.Random(seed + 1))]
        threads = [threading.Thread(target=c.run, args=(seconds,)) for c in clients]
        for t in threads:
            t.start()
        # Memory once every address of the rings has been written, and at the end.
        time.sleep(seconds / 3)
        rss_warm = rss_kb()
        for t in threads:
            t.join(seconds + 120)
        rss_end = rss_kb()
        summary = {"rss_warm_kb": rss_warm, "rss_end_kb": rss_end}
        # The sanitizer's quarantine holds freed memory: no flat line to check there.
        sanitized = "asan" in os.environ.get("LD_PRELOAD", "")
        ok = sanitized or rss_end - rss_warm < 4096
        for c in clients:
            wrong = c.check() if c.error is None else []
            summary[c.name] = {"writes": c.writes, "confirmed": c.confirmed, "failed": c.failed,
                               "faults": c.faults, "wrong": wrong[:5], "error": c.error}
            ok = ok and c.error is None and not wrong and c.confirmed > 0 and not any(t.is_alive() for t in threads)
        print(json.dumps(summary), flush=True)
        return 0 if ok else 1
    finally:
        for sim in sims:
            sim.stop()


if __name__ == "__main__":
    sys.exit(main())
