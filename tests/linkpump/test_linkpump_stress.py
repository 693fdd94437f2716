"""liblinkpump.so under load from several Python threads at once, while the
simulator injects faults, bounded in time (CNC_STRESS_SECONDS, default 20):

- a blocking target shared by threads that each write and read back values
  of their own (a value of another thread, or a zero, is a reply that went to
  the wrong caller);
- an asynchronous target polled while threads register and remove variables
  (a cached value is 0 or the one the controller holds for that address);
- a target connected and disconnected in a tight loop while calls run on it,
  and a target removed and added again while its calls wait for delayed
  replies;
- an error callback that calls back into the library;
- two threads asking one target for its running program's name;
- remote DNC buffers: one writing a program through a memory that fills and
  drains (every byte arrives once, in order), others closed while their
  replies are delayed.

Simulator A takes every fault (dropped, delayed, damaged, split and
trickled replies, error replies, closed connections). The program buffer talks to
simulator B, whose faults delay and split replies but lose none: a lost
append reply cannot be told from a lost append, so a resent block would
arrive twice there.
"""

import os
import random
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "wirespeak"))
from simfixture import Sim  # noqa: E402
from test_linkpump_exports import CB, I32, arr, load_library, wait_for  # noqa: E402

SECONDS = float(os.environ.get("CNC_STRESS_SECONDS", "20"))
BLOCKING, ASYNC, FLAPPING, REMOVED = 1, 2, 3, 4
EMPTY = 5
# Results a call may give while the link is faulty: done, error reply, not
# connected, no reply in time.
LINK_RESULTS = {0, 3, 7, 111}
OWN_BASE = 20000          # thread i owns address OWN_BASE + i (channel 0)
POLLED = range(30000, 30100)  # the asynchronous target's variables
SPARE = 20007             # written by the asynchronous target's queue


def value_of(address):
    return address * 7 + 3


class Failures:
    def __init__(self):
        self.lock = threading.Lock()
        self.items = []

    def add(self, text):
        with self.lock:
            if len(self.items) < 20:
                self.items.append(text)


class TestLinkpumpStress(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.chdir(os.environ["CNC_TEST_SCRATCH"])
        cls.host = os.environ["CNC_TEST_HOST"]
        net, last = cls.host.rsplit(".", 1)
        cls.host_b = "%s.%d" % (net, 150 + int(last) % 100)
        cls.sim = Sim(cls.host)
        cls.sim.start()
        cls.sim_b = Sim(cls.host_b)
        cls.sim_b.start("--dnc-capacity", "4000")
        cls.lib = load_library()

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()
        cls.sim_b.stop()

    def setUp(self):
        self.stop = threading.Event()
        self.failures = Failures()
        self.counts = {}
        self.count_lock = threading.Lock()

    def count(self, what, n=1):
        with self.count_lock:
            self.counts[what] = self.counts.get(what, 0) + n

    def run_threads(self, workers, seconds):
        threads = [threading.Thread(target=self.guard, args=(w,), daemon=True) for w in workers]
        for t in threads:
            t.start()
        time.sleep(seconds)
        self.stop.set()
        for t in threads:
            t.join(30)
            self.assertFalse(t.is_alive(), "a thread hangs")

    def guard(self, work):
        try:
            work()
        except Exception as exc:  # a Python error in a worker is a failure too
            self.failures.add("%s: %r" % (work.__name__, exc))

    # ---- faults --------------------------------------------------------------

    def inject_faults(self):
        rng = random.Random(1)
        kinds = [("drop", {}), ("delay", {"ms": 300}), ("delay", {"ms": 900}), ("length", {"delta": 1}),
                 ("length", {"delta": -1}), ("split", {"k": 3, "ms": 40}), ("split", {"k": 9, "ms": 5}),
                 ("trickle", {"ms": 2}), ("close", {}),
                 ("error", {}), ("error", {})]
        while not self.stop.wait(0.15):
            kind, params = rng.choice(kinds)
            self.sim.control(cmd="clear_faults")
            self.sim.control(cmd="fault", kind=kind, nth=rng.randint(1, 30), **params)
            self.sim.control(cmd="clear_received")
            self.count("faults")
        self.sim.control(cmd="clear_faults")

    def inject_harmless_faults(self):
        rng = random.Random(2)
        kinds = [("delay", {"ms": 200}), ("delay", {"ms": 700}), ("split", {"k": 2, "ms": 30}),
                 ("trickle", {"ms": 1})]
        while not self.stop.wait(0.2):
            kind, params = rng.choice(kinds)
            self.sim_b.control(cmd="clear_faults")
            self.sim_b.control(cmd="fault", kind=kind, nth=rng.randint(1, 10), **params)
            self.sim_b.control(cmd="clear_received")
        self.sim_b.control(cmd="clear_faults")

    # ---- workers -------------------------------------------------------------

    def blocking_writer(self, index):
        lib = self.lib
        own = OWN_BASE + index
        # Each thread reads a different number of addresses.
        addrs = arr(*([own] + [40000 + index * 10 + k for k in range(index)]))
        values = (I32 * len(addrs))()
        possible = {value_of(own)}
        seq = 0

        def work():
            nonlocal seq, possible
            while not self.stop.is_set():
                seq += 1
                value = (index + 1) * 1000000 + seq
                r = lib.writeVars(arr(own), 1, arr(value), BLOCKING)
                if r not in LINK_RESULTS:
                    self.failures.add("writeVars gave %d" % r)
                if r == 0:
                    possible = {value}
                else:
                    possible.add(value)  # the controller may have taken it
                r = lib.readVars(addrs, len(addrs), values, BLOCKING)
                if r == 0:
                    if values[0] not in possible:
                        self.failures.add("thread %d read %d, wrote %s" % (index, values[0], sorted(possible)[-3:]))
                    possible = {values[0]}
                    self.count("blocking reads")
                elif r == 7:
                    lib.connect(BLOCKING)
                elif r not in LINK_RESULTS:
                    self.failures.add("readVars gave %d" % r)
        work.__name__ = "blocking_writer_%d" % index
        return work

    def async_registrar(self, index):
        lib = self.lib
        rng = random.Random(10 + index)

        def work():
            while not self.stop.is_set():
                time.sleep(0.001)
                chosen = rng.sample(POLLED, 10)
                a = arr(*chosen)
                lib.registerVars(a, len(chosen), ASYNC)
                if rng.random() < 0.5:
                    lib.removeVars(a, len(chosen), ASYNC)
                if rng.random() < 0.05:
                    lib.clearVars(ASYNC)
                self.count("registrations")
        work.__name__ = "async_registrar_%d" % index
        return work

    def async_reader(self):
        lib = self.lib
        addrs = arr(*POLLED)
        values = (I32 * len(POLLED))()
        while not self.stop.is_set():
            r = lib.readVars(addrs, len(POLLED), values, ASYNC)
            if r == 7:
                lib.connect(ASYNC)
                time.sleep(0.01)
                continue
            if r != 0:
                self.failures.add("asynchronous readVars gave %d" % r)
                continue
            for address, value in zip(POLLED, values):
                if value not in (0, value_of(address)):
                    self.failures.add("address %d holds %d" % (address, value))
            if any(values):
                self.count("polled values seen")
            # Queued work for the loop; an error reply to it reaches the callback.
            lib.writeVars(arr(SPARE), 1, arr(1), ASYNC)
            time.sleep(0.002)

    def flapper(self):
        lib = self.lib
        while not self.stop.is_set():
            lib.connect(FLAPPING)
            lib.disconnect(FLAPPING)
            self.count("flaps")

    def flapping_caller(self):
        lib = self.lib
        values = (I32 * 2)()
        while not self.stop.is_set():
            r = lib.readVars(arr(30000, 30001), 2, values, FLAPPING)
            lib.registerVars(arr(30002), 1, FLAPPING)
            if r not in LINK_RESULTS:
                self.failures.add("flapping readVars gave %d" % r)
            if r == 0 and values[0] not in (0, value_of(30000)):
                self.failures.add("flapping target read %d" % values[0])
            lib.getTcpConnectFlag(FLAPPING)

    def remover(self):
        lib = self.lib
        host = self.host.encode()
        while not self.stop.wait(0.05):
            started = time.monotonic()
            self.assertTrue(lib.removeTargetCnc(REMOVED))
            if time.monotonic() - started > 5:
                self.failures.add("removeTargetCnc took %.1f s" % (time.monotonic() - started))
            lib.addTargetCnc(REMOVED, 2, host, 0)
            lib.connect(REMOVED)
            self.count("removals")

    def removed_caller(self):
        lib = self.lib
        values = (I32 * 1)()
        while not self.stop.is_set():
            r = lib.readVars(arr(30005), 1, values, REMOVED)
            # 1: the id is not registered at this moment.
            if r not in LINK_RESULTS | {1}:
                self.failures.add("readVars on a removed target gave %d" % r)
            if r == 0 and values[0] != value_of(30005):
                self.failures.add("removed target read %d" % values[0])

    def program_name_reader(self):
        lib = self.lib
        while not self.stop.is_set():
            # Threads share the target: an answer read late is still whole.
            text = lib.getRuningPrg(b"\x01", BLOCKING)
            if text is not None and text != b"o":
                self.count("program names")

    def buffer_closer(self):
        lib = self.lib
        host = self.host.encode()
        while not self.stop.is_set():
            handle = lib.bufOpen(host, 1, 2)
            lib.bufWrite(handle, b"G4 P1\n" * 50)
            time.sleep(random.random() * 0.3)
            started = time.monotonic()
            if not lib.bufClose(handle):
                self.failures.add("bufClose refused a live handle")
            if time.monotonic() - started > 2:
                self.failures.add("bufClose took %.1f s" % (time.monotonic() - started))
            self.count("buffers closed")

    def program_writer(self, program):
        lib = self.lib
        handle = lib.bufOpen(self.host_b.encode(), 1, 1)
        self.handle = handle
        if not wait_for(lambda: lib.getBufState(handle) == EMPTY):
            self.failures.add("program buffer did not open")
            return
        chunks = [program[i:i + 700] for i in range(0, len(program), 700)]
        while chunks and not self.stop.is_set():
            if lib.bufWrite(handle, chunks[0]):
                chunks.pop(0)
            else:
                time.sleep(0.005)
        self.left = len(chunks)

    def drainer(self):
        while not self.stop.wait(0.02):
            self.sim_b.control(cmd="drain", bytes=1500)

    # ---- the run -------------------------------------------------------------

    def test_threads_and_faults(self):
        lib = self.lib
        host = self.host.encode()
        for cid in (BLOCKING, ASYNC, FLAPPING, REMOVED):
            lib.removeTargetCnc(cid)
        self.assertTrue(lib.addTargetCnc(BLOCKING, 1, host, 0))
        self.assertTrue(lib.addTargetCnc(ASYNC, 1, host, 1))
        self.assertTrue(lib.addTargetCnc(FLAPPING, 1, host, 3))
        self.assertTrue(lib.addTargetCnc(REMOVED, 2, host, 0))
        self.sim.control(cmd="set", vars={str(a): value_of(a) for a in list(POLLED) + list(range(20000, 20008))})

        reports = []

        def on_error(cmd, state, detail):
            # Calls back into the library, on the caller's thread (blocking
            # target) and on the client's own thread (asynchronous target).
            values = (I32 * 1)()
            lib.readVars(arr(30000), 1, values, ASYNC)
            lib.getTcpConnectFlag(ASYNC)
            lib.registerVars(arr(30099), 1, ASYNC)
            if len(reports) < 1000:
                reports.append((cmd, state, detail))

        callback = CB(on_error)
        self.assertEqual(lib.setErrCallbackFunc(callback, BLOCKING), 1)
        self.assertEqual(lib.setErrCallbackFunc(callback, ASYNC), 1)
        for cid in (BLOCKING, ASYNC, FLAPPING, REMOVED):
            self.assertTrue(lib.connect(cid))

        program = b"".join(b"N%d G1 X%d Y%d F%d\n" % (i, i, -i, i % 977) for i in range(4000))
        self.left = None
        self.handle = None
        workers = [self.blocking_writer(i) for i in range(4)]
        workers += [self.async_registrar(i) for i in range(3)]
        # Two threads connect and disconnect one target at once.
        workers += [self.program_name_reader, self.program_name_reader]
        workers += [self.async_reader, self.flapper, self.flapper, self.flapping_caller, self.remover, self.removed_caller,
                    self.buffer_closer, self.inject_faults, self.inject_harmless_faults,
                    self.drainer]
        writer = threading.Thread(target=self.program_writer, args=(program,), daemon=True)
        writer.start()
        self.run_threads(workers, SECONDS)
        writer.join(30)
        self.assertFalse(writer.is_alive())

        # The program arrives whole once the memory drains.
        handle = self.handle
        self.assertEqual(self.left, 0, "the program was not written in time")
        self.assertTrue(wait_for(lambda: self.sim_b.control(cmd="drain") and lib.getBufState(handle) == EMPTY, 30))
        text = self.sim_b.control(cmd="dnc")["text"].encode("latin-1")
        self.assertTrue(lib.bufClose(handle))
        self.assertEqual(len(text), len(program))
        self.assertEqual(text, program)

        for cid in (BLOCKING, ASYNC, FLAPPING, REMOVED):
            self.assertTrue(lib.removeTargetCnc(cid))
        self.assertEqual(self.failures.items, [])
        for what in ("blocking reads", "program names", "polled values seen", "registrations", "flaps", "removals", "buffers closed",
                     "faults"):
            self.assertGreater(self.counts.get(what, 0), 0, what)
        self.assertTrue(reports, "no error reply was reported")
        print("stress:", dict(sorted(self.counts.items())), "reports:", len(reports), file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
