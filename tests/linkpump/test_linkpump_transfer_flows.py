"""DNC text transfers through liblinkpump.so as a caller makes them (file
information, transfer-state query, text, file end, upload), blocking and
asynchronous, against the simulator as two kinds of controller: one that
takes a transfer-state query as a question only, and one that takes an
allowed query as naming the file. Both keep an earlier transfer open when
they refuse a file information. Rows: the query flows callers use, every
way a file information can fail followed by a query and the text, a query
naming another file or type than the open transfer, a second caller (a
thread of its own) that queries or announces while a transfer is open, one
caller whose steps land on different threads (a pool of three, a thread
that announces and another that writes), and a thread that announced and
ended without its text (and a new thread the system gives its number).

After each row the controller's programs and its open transfer are held
against every call's result: a program holds its own text whole or what it
held before, the open transfer only its own program's text, a program is
ended whole whenever every call for it said 0 with no report, and a program
that was ended had a call for it that said 0."""

import concurrent.futures
import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from commonexports import CB  # noqa: E402
from test_linkpump_exports import SimTestCase, wait_for  # noqa: E402

STALE = "stale"
PROGRAM_FILE = 2  # a program file under its own name (wire type 3)
DNC_TEXT = 1
BLOCKING, ASYNCHRONOUS = 0, 1
# Channel 1's client is asynchronous with bit 1 of the mask.
MASKS = {BLOCKING: 0, ASYNCHRONOUS: 2}
WAIT = 30


def program(name):
    """The caller's text of a program: lines naming it, 1000 bytes for O1
    (an overwrite and two appends), shorter for the others."""
    size = {"O1": 1000, "O2": 580}.get(name, 120)
    text = "".join("%s N%d G1 X%d\n" % (name, i, i) for i in range(size))
    return text[:size]


# A step: (operation, program, result it must give or None, file type,
# caller: None for the row's own thread, OTHER for a second thread, POOL
# for the next of three threads in turn, GONE for a thread of its own that
# ends after the step, HEIR for a new thread with the number of the last
# GONE thread).
# Operations on the simulator: ("refuse", state) answers the next text
# request's reply with that state in place of serving it; ("drop",) serves
# it and sends no reply; ("full",) fills the asynchronous client's queue.
OTHER, POOL, GONE, HEIR = "other", "pool", "gone", "heir"
# Where the system's next thread number is chosen (writable by root).
LAST_PID = "/proc/sys/kernel/ns_last_pid"
# Threads started until one gets the number wanted (another process may
# take it first).
HEIR_TRIES = 50


def clock_tick():
    """The system's clock tick, as a thread's start time counts it."""
    return int(time.clock_gettime(time.CLOCK_BOOTTIME) * os.sysconf("SC_CLK_TCK"))


def step(op, name=None, expect=None, kind=PROGRAM_FILE, caller=None):
    return (op, name, expect, kind, caller)


def other(op, name, expect=None):
    return step(op, name, expect, caller=OTHER)


def pooled(op, name, expect=None):
    return step(op, name, expect, caller=POOL)


FAILURES = [
    ("state 1", [("refuse", 1)]),
    ("state 2", [("refuse", 2)]),
    ("state 7", [("refuse", 7)]),
    ("state 100", [("refuse", 100)]),
    ("no reply", [("drop",)]),
    ("queue full", [("full",)]),
]


def rows():
    """name: (steps, programs that must end whole, modes)."""
    both = (BLOCKING, ASYNCHRONOUS)
    r = {
        # The query flows callers use.
        "file information, query, text, end": (
            [step("set", "O1", 0), step("query", "O1", 0), step("over", "O1", 0), step("end", "O1", 0)],
            {"O1"}, both),
        "upload, query, text, end": (
            [step("upload", "O1"), step("query", "O1"), step("over", "O1"), step("end", "O1")], {"O1"}, both),
        "a query alone, text, end": (
            [step("query", "O1", 0), step("over", "O1", 1), step("end", "O1", 1)], set(), both),
        "file information refused (a program runs), query, text, end": (
            [("refuse", 2), step("set", "O1"), step("query", "O1", 0), step("over", "O1", 1),
             step("end", "O1", 1)], set(), both),
        # A caller's ordinary uploads.
        "two uploads": ([step("upload", "O1", 0), step("upload", "O2", 0)], {"O1", "O2"}, (BLOCKING,)),
        "O9 announced, O1 announced and sent": (
            [step("set", "O9", 0), step("set", "O1", 0), step("over", "O1", 0), step("end", "O1", 0)],
            {"O1"}, both),
        # A query naming another file or type than the open transfer.
        "O2 open, query O1, O1's text": (
            [step("set", "O2", 0), step("query", "O1"), step("over", "O1", 1), step("end", "O1", 1)], set(), both),
        "O2 open, query O2 as DNC text, text": (
            [step("set", "O2", 0), step("query", "O2", kind=DNC_TEXT), step("over", "O2", 1),
             step("end", "O2", 1)], set(), both),
        "upload O2, query O1, O1's text": (
            [step("upload", "O2"), step("query", "O1"), step("over", "O1", 1), step("end", "O1", 1)],
            set(), both),
        # Another thread on the same channel: its query, while this
        # caller's transfer is open, is refused and ends nothing; with none
        # open it goes. Its announcement replaces the open transfer, whose
        # caller is then refused.
        "O1 sent, another caller queries O2, O1 ended": (
            [step("set", "O1", 0), step("over", "O1", 0), other("query", "O2", 1), step("end", "O1", 0)],
            {"O1"}, both),
        "O1 sent, another caller queries O1, O1 ended": (
            [step("set", "O1", 0), step("over", "O1", 0), other("query", "O1", 1), step("end", "O1", 0)],
            {"O1"}, both),
        "another caller queries O2, O1 sent and ended": (
            [other("query", "O2", 0), step("set", "O1", 0), step("over", "O1", 0), step("end", "O1", 0)],
            {"O1"}, both),
        "O1 open, another caller sends O2, O1 ended": (
            [step("set", "O1", 0), step("over", "O1", 0), other("set", "O2", 0), other("over", "O2", 0),
             other("end", "O2", 0), step("end", "O1", 1)], {"O2"}, both),
        "two callers announce in turn, then write and end in turn": (
            [step("set", "O1", 0), other("set", "O2", 0), step("over", "O1", 1), other("over", "O2", 0),
             step("end", "O1", 1), other("end", "O2", 0)], {"O2"}, both),
        # One caller whose steps land on whichever thread is free: a pool,
        # or a thread that announces and another that writes.
        "one caller's steps on three threads": (
            [pooled("set", "O1", 0), pooled("over", "O1", 0), pooled("end", "O1", 0)], {"O1"}, both),
        "one caller's file information, query, text, end on three threads": (
            [pooled("set", "O1", 0), pooled("query", "O1", 0), pooled("over", "O1", 0), pooled("end", "O1", 0)],
            {"O1"}, both),
        "announced on this thread, written and ended on another": (
            [step("set", "O1", 0), other("over", "O1", 0), other("end", "O1", 0)], {"O1"}, both),
        # A thread that announced and ended without its text: the transfer
        # is left to nobody, another thread's query goes, and the channel
        # takes a new transfer.
        "a thread announces O9 and ends, another queries O2, O1 sent": (
            [step("set", "O9", 0, caller=GONE), other("query", "O2", 0), step("set", "O1", 0),
             step("over", "O1", 0), step("end", "O1", 0)], {"O1"}, both),
        "a thread announces O9 and ends, a new thread with its number queries O2, O1 sent": (
            [step("set", "O9", 0, caller=GONE), step("query", "O2", 0, caller=HEIR), step("set", "O1", 0),
             step("over", "O1", 0), step("end", "O1", 0)], {"O1"}, both),
    }
    # Every way a file information can fail, the caller's earlier transfer
    # left open, then a query and the text of the file it named.
    for how, faults in FAILURES:
        r["O9 open, O1's file information fails (%s), query, text, end" % how] = (
            [step("set", "O9", 0)] + faults + [step("set", "O1"), step("query", "O1"), step("over", "O1", 1),
                                               step("end", "O1", 1)],
            set(), (ASYNCHRONOUS,) if how == "queue full" else both)
    return r


class TestLinkpumpTransferFlows(SimTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.reports = []
        cls.callback = CB(lambda cmd, state, detail: cls.reports.append((cmd, state, detail)))
        cls.next_id = 10
        cls.marker = 0
        # The second caller's thread, and three threads a caller's steps
        # land on in turn.
        cls.other_thread = concurrent.futures.ThreadPoolExecutor(1)
        cls.pool = [concurrent.futures.ThreadPoolExecutor(1) for _ in range(3)]
        cls.pooled = 0

    @classmethod
    def tearDownClass(cls):
        for executor in [cls.other_thread] + cls.pool:
            executor.shutdown()
        super().tearDownClass()

    def on_thread(self, caller, fn, *args):
        """fn(*args) on the caller's thread; its result."""
        if caller is None:
            return fn(*args)
        if caller == GONE:
            result = []
            thread = threading.Thread(target=lambda: result.append(fn(*args)))
            thread.start()
            thread.join()
            # The system's thread ends a moment after the script's.
            self.assertTrue(wait_for(lambda: not os.path.exists("/proc/self/task/%d" % thread.native_id)))
            type(self).gone_thread = thread.native_id
            type(self).gone_tick = clock_tick()
            return result[0]
        if caller == HEIR:
            return self.on_heir(fn, *args)
        if caller == POOL:
            type(self).pooled += 1
            return self.pool[self.pooled % len(self.pool)].submit(fn, *args).result()
        return self.other_thread.submit(fn, *args).result()

    def on_heir(self, fn, *args):
        """fn(*args) on a new thread that the system gave the number of the
        last GONE thread; its result."""
        if not os.access(LAST_PID, os.W_OK):
            self.skipTest("the next thread number cannot be chosen here")
        # The system gives a number again only after every other one, never
        # within the clock tick its first thread started.
        while clock_tick() <= self.gone_tick:
            time.sleep(0.002)
        result = []

        def run():
            if threading.get_native_id() == self.gone_thread:
                result.append(fn(*args))

        for _ in range(HEIR_TRIES):
            with open(LAST_PID, "w") as last:
                last.write(str(self.gone_thread - 1))
            thread = threading.Thread(target=run)
            thread.start()
            thread.join()
            if result:
                return result[0]
        self.fail("no new thread got number %d" % self.gone_thread)

    def tearDown(self):
        self.sim.control(cmd="clear_faults")
        self.sim.control(cmd="query_opens", value=False)

    def target(self, mask, made):
        lib, cnc = self.lib, self.next_id
        type(self).next_id += 1
        self.assertTrue(lib.addTargetCnc(cnc, 1, self.host.encode(), mask))
        made.append(cnc)
        self.assertEqual(lib.setErrCallbackFunc(self.callback, cnc), 1)
        self.assertTrue(lib.connect(cnc))
        return cnc

    def settle(self, cnc):
        """Everything the asynchronous client queued before has been sent
        and its reply handled: a controller-type frame queued behind it has
        reached the controller."""
        type(self).marker = self.marker % 250 + 1
        frame = bytes([0x64, 8, self.marker, 1])
        # A marker comes round again after 250 settles: only frames from
        # now on count.
        self.sim.control(cmd="clear_received")
        self.assertTrue(wait_for(lambda: self.lib.setCncType(self.marker, 1, cnc) == 0, WAIT), "not queued")
        self.assertTrue(wait_for(lambda: frame in self.sim.received(), WAIT), "not sent")

    def fill_queue(self, cnc):
        """The worker waits for a late reply and the queue is full."""
        self.sim.control(cmd="fault", kind="delay", request=0x64, nth=1, ms=1500)
        self.assertTrue(wait_for(lambda: self.lib.setCncType(200, 1, cnc) == 4, WAIT))

    def call(self, cnc, op, name, kind):
        lib, encoded = self.lib, (name or "").encode()
        if op == "set":
            return lib.setTransFileType(kind, 1, encoded, cnc)
        if op == "query":
            return lib.getTransFileState(kind, 1, encoded, cnc)
        if op == "over":
            return lib.overwrite(program(name).encode(), 1, cnc)
        if op == "end":
            return lib.fileEnd(1, cnc)
        return lib.uploadFile(kind, 1, encoded, program(name).encode(), cnc)

    def run_row(self, mode, opens, steps, made):
        """Runs the steps on targets it adds to `made`; the calls made with
        their results, and the reports that came."""
        sim = self.sim
        # No transfer left open by the row before; every program as before.
        closer = self.target(0, made)
        self.assertEqual(self.lib.uploadFile(PROGRAM_FILE, 1, b"O99", b"M30\n", closer), 0)
        names = {s[1] for s in steps if len(s) == 5 and s[1]}
        for name in names:
            sim.control(cmd="file", path=name, text=STALE)
        sim.control(cmd="query_opens", value=opens)
        cnc = self.target(MASKS[mode], made)
        if mode == ASYNCHRONOUS:
            self.settle(cnc)
        del self.reports[:]
        calls = []
        for s in steps:
            if s[0] == "refuse":
                sim.control(cmd="fault", kind="reply", request=0x64, nth=1, hex="64010103%02x" % s[1])
            elif s[0] == "drop":
                sim.control(cmd="fault", kind="drop", request=0x64, nth=1)
            elif s[0] == "full":
                self.fill_queue(cnc)
            else:
                calls.append((s, self.on_thread(s[4], self.call, cnc, s[0], s[1], s[3])))
                if mode == ASYNCHRONOUS:
                    self.settle(cnc)
        sim.control(cmd="clear_faults")
        if mode == ASYNCHRONOUS:
            self.settle(cnc)
        return calls, list(self.reports)

    def check_row(self, calls, reports, must_end):
        said = ", ".join("%s%s %s %d" % (s[4] + "'s " if s[4] else "", s[0], s[1], result) for s, result in calls)
        transfer = self.sim.control(cmd="transfer")
        open_name, open_text = transfer["name"], transfer["text"]
        if transfer["target"] is not None and open_text:
            self.assertTrue(open_name in {s[1] for s, _ in calls} and program(open_name).startswith(open_text),
                            "open transfer %s holds another text: %s" % (open_name, said))
        for name in {s[1] for s, _ in calls}:
            stored = self.sim.control(cmd="file", path=name)["text"]
            own = [(s, result) for s, result in calls if s[1] == name]
            ends = [result for s, result in own if s[0] in ("end", "upload")]
            context = "%s holds %d bytes (%s): %s; reports %s" % (
                name, len(stored), "own text" if stored == program(name) else stored[:20], said, reports)
            whole = stored == program(name)
            self.assertTrue(whole or stored == STALE, "another text: " + context)
            if whole:
                self.assertIn(0, ends, "ended, no call said so: " + context)
            if ends and all(result == 0 for _, result in own) and not reports:
                self.assertTrue(whole, "every call said 0, not ended: " + context)
            if name in must_end:
                self.assertTrue(whole, "not ended: " + context)
        for s, result in calls:
            if s[2] is not None:
                self.assertEqual(result, s[2], "%s %s: %s" % (s[0], s[1], said))

    def test_flows(self):
        for name, (steps, must_end, modes) in rows().items():
            for mode in modes:
                for opens in (False, True):
                    label = "%s, %s, %s" % (name, "blocking" if mode == BLOCKING else "asynchronous",
                                            "a query opens" if opens else "a query only asks")
                    made = []
                    with self.subTest(label):
                        try:
                            calls, reports = self.run_row(mode, opens, steps, made)
                            self.check_row(calls, reports, must_end)
                        finally:
                            for cnc in made:
                                self.lib.removeTargetCnc(cnc)

    def test_refused_step_says_why(self):
        """A text step after a query alone is refused, and so is another
        caller's query while a transfer is open; the debug log says why."""
        made = []
        self.addCleanup(lambda: [self.lib.removeTargetCnc(cnc) for cnc in made])
        cnc = self.target(0, made)
        self.lib.getErrorDeb(1, cnc)
        try:
            self.assertEqual(self.lib.getTransFileState(PROGRAM_FILE, 1, b"O1", cnc), 0)
            self.assertEqual(self.lib.overwrite(b"G0\n", 1, cnc), 1)
            self.assertEqual(self.lib.fileEnd(1, cnc), 1)
            self.assertEqual(self.lib.setTransFileType(PROGRAM_FILE, 1, b"O1", cnc), 0)
            query = self.other_thread.submit(self.lib.getTransFileState, PROGRAM_FILE, 1, b"O2", cnc)
            self.assertEqual(query.result(), 1)
        finally:
            self.lib.getErrorDeb(0, cnc)
        logs = os.path.join(os.getcwd(), "logs")
        text = "".join(open(os.path.join(logs, f), encoding="utf-8", errors="replace").read()
                       for f in os.listdir(logs) if f.startswith("CommLog"))
        for call, why in (("overwrite(char*)", "a transfer-state query only asks"),
                          ("fileEnd()", "a transfer-state query only asks"),
                          ("setTransFileType(", "is open on this client")):
            line = [l for l in text.splitlines() if call in l and "AsynchronousClient" in l]
            self.assertTrue(line and why in line[-1], line)

    def test_two_callers_at_once(self):
        """Two threads upload programs of their own step by step at the same
        time on one channel: a program holds its own text whole or what it
        held before, and all of it once each of its steps said 0."""
        made = []
        self.addCleanup(lambda: [self.lib.removeTargetCnc(cnc) for cnc in made])
        cnc = self.target(0, made)
        names = {caller: ["O%d%d" % (caller, n) for n in range(1, 5)] for caller in (3, 4)}
        for name in sum(names.values(), []):
            self.sim.control(cmd="file", path=name, text=STALE)
        start = threading.Barrier(2)

        def upload(caller):
            start.wait()
            return [(name, [self.lib.setTransFileType(PROGRAM_FILE, 1, name.encode(), cnc),
                            self.lib.overwrite(program(name).encode(), 1, cnc), self.lib.fileEnd(1, cnc)])
                    for name in names[caller]]

        with concurrent.futures.ThreadPoolExecutor(2) as callers:
            results = sum(callers.map(upload, names), [])
        for name, steps in results:
            stored = self.sim.control(cmd="file", path=name)["text"]
            self.assertIn(stored, (program(name), STALE), (name, steps, results))
            if steps == [0, 0, 0]:
                self.assertEqual(stored, program(name), (name, results))

    def test_refusals_reach_the_callback(self):
        """With the debug flags 0, a refused step's reason and the end of a
        transfer another caller's announcement replaced reach the error
        callback."""
        made = []
        self.addCleanup(lambda: [self.lib.removeTargetCnc(cnc) for cnc in made])
        cnc = self.target(0, made)
        del self.reports[:]
        self.assertEqual(self.lib.getTransFileState(PROGRAM_FILE, 1, b"O1", cnc), 0)
        self.assertEqual(self.lib.overwrite(b"G0\n", 1, cnc), 1)
        self.assertEqual(self.lib.setTransFileType(PROGRAM_FILE, 1, b"O1", cnc), 0)
        self.assertEqual(self.lib.overwrite(b"G0\n", 1, cnc), 0)
        self.assertEqual(self.on_thread(OTHER, self.lib.getTransFileState, PROGRAM_FILE, 1, b"O2", cnc), 1)
        self.assertEqual(self.on_thread(OTHER, self.lib.setTransFileType, PROGRAM_FILE, 1, b"O2", cnc), 0)
        self.assertEqual(self.lib.fileEnd(1, cnc), 1)
        said = [(cmd, detail.decode("latin-1")) for cmd, _, detail in self.reports]
        for family, why in ((2, "a transfer-state query only asks"), (1, "O1 on channel 1 is open"),
                            (1, "O1 on channel 1 ended unfinished"), (4, "O2 on channel 1")):
            self.assertTrue([d for cmd, d in said if cmd == family and why in d], (family, why, said))


if __name__ == "__main__":
    unittest.main()
