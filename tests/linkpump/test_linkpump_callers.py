"""liblinkpump.so through ctypes as an outside caller meets it: texts the
codec would cut short, counts that are no counts, replies that come late,
a controller whose DNC memory drains slowly, Latin-1 file information,
the running-program texts of two targets, a caller that ends with its
target still in the table, a text waiting for room in a full memory while
its target is removed or disconnected."""

import ctypes
import os
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from commonexports import CB, arr  # noqa: E402
from test_linkpump_exports import LIB, SimTestCase, wait_for  # noqa: E402

ARGUMENT_ERROR = 1
# A DNC text of 20,004 bytes, and a memory of 1,000 where nothing runs: the
# text waits for room.
WAITING_TEXT = b"G1 X1\n" * 3334
FULL_CAPACITY = 1000
# A call that has not returned by then is taken as blocked for ever.
BLOCKED_S = 30
LINK_GONE = 7


class TestLinkpumpCallers(SimTestCase):
    def setUp(self):
        self.sim.control(cmd="clear_faults")
        self.sim.control(cmd="dnc_capacity", value=65536)
        self.sim.control(cmd="drain", rate=0)
        self.sim.control(cmd="reset", channel=1)
        self.sim.control(cmd="drain")
        self.ids = []

    def tearDown(self):
        self.sim.control(cmd="clear_faults")
        for cnc in self.ids:
            self.lib.removeTargetCnc(cnc)

    def target(self, cnc, channels=1):
        self.assertTrue(self.lib.addTargetCnc(cnc, channels, self.host.encode(), 0))
        self.ids.append(cnc)
        self.assertTrue(self.lib.connect(cnc))
        return cnc

    def test_non_ascii_texts_refused_and_nothing_sent(self):
        lib = self.lib
        cnc = self.target(1)
        program = "N1 G0 X1 (粗加工)\nN2 G1 X2\n".encode()
        self.sim.control(cmd="clear_received")
        calls = {
            "upload, text": lambda: lib.uploadFile(1, 1, b"DNC", program, cnc),
            "upload, name": lambda: lib.uploadFile(2, 1, "程序1".encode(), b"G0\n", cnc),
            "upload, Latin-1 text": lambda: lib.uploadFile(1, 1, b"DNC", b"G0 X1 (\xb0)\n", cnc),
            "file, name": lambda: lib.writeCncFile(1, "程序1".encode(), b"G0", cnc),
            "file, text": lambda: lib.writeCncFile(1, b"O5", program, cnc),
            "cycle start": lambda: lib.cycStart(1, "O1°".encode(), cnc),
            "transfer type": lambda: lib.setTransFileType(1, 1, "名".encode(), cnc),
            "transfer state": lambda: lib.getTransFileState(1, 1, "名".encode(), cnc),
            "file information": lambda: lib.getCncFileInf(1, 1, "程序1".encode(), ctypes.create_string_buffer(4096),
                                                          cnc),
        }
        for name, call in calls.items():
            with self.subTest(name):
                self.assertEqual(call(), ARGUMENT_ERROR)
        self.assertEqual(self.sim.received(), [])
        # Within an announced transfer the text steps refuse too.
        self.assertEqual(lib.setTransFileType(1, 1, b"DNC", cnc), 0)
        self.sim.control(cmd="clear_received")
        self.assertEqual(lib.overwrite(program, 1, cnc), ARGUMENT_ERROR)
        self.assertEqual(lib.append(program, 1, cnc), ARGUMENT_ERROR)
        self.assertEqual(self.sim.received(), [])
        self.assertEqual(self.sim.control(cmd="dnc")["text"], "")
        # The same texts in plain ASCII still arrive.
        self.assertEqual(lib.uploadFile(1, 1, b"DNC", b"N1 G0 X1\n", cnc), 0)
        self.assertEqual(self.sim.control(cmd="dnc")["text"], "N1 G0 X1\n")

    def test_bad_counts_refused_in_a_process_that_survives(self):
        script = r"""
import ctypes, sys
sys.path.insert(0, %r)
from test_linkpump_exports import load_library
from commonexports import arr
lib = load_library()
assert lib.addTargetCnc(1, 1, %r, 0) and lib.connect(1)
o1, o2, v = arr(0), arr(0), arr(0, 0)
results = []
for n in (0, -1, -2147483648):
    results += [lib.getIbits(1, arr(1, 2), n, o1, o2, 1), lib.getIbits(1, None, n, o1, o2, 1),
                lib.readVars(arr(20000), n, v, 1), lib.readBits(1, 0, arr(1), n, v, 1)]
    if n < 0:
        results += [lib.setPlcObits(1, arr(1), arr(1), n, 1), lib.setCncObits(1, arr(1), arr(1), n, 0, 1)]
    # Results of their own; the process must only survive them.
    lib.writeVars(arr(20000), n, v, 1)
    lib.registerVars(arr(20000), n, 1)
    lib.removeVars(arr(20000), n, 1)
    lib.registerBits(1, 0, arr(1), n, 1)
    lib.removeBits(1, 0, arr(1), n, 1)
    lib.getAxesCoord(1, 2, 3, 4, n, v, 1)
results.append(lib.setPlcObits(1, None, arr(1), 1, 1))
print(" ".join(map(str, results)))
lib.removeTargetCnc(1)
""" % (os.path.dirname(__file__), self.host.encode())
        env = dict(os.environ)
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=env, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        results = [int(x) for x in done.stdout.split()]
        self.assertEqual(len(results), 17)
        self.assertEqual(set(results), {ARGUMENT_ERROR})

    @unittest.skipIf("asan" in os.environ.get("LD_PRELOAD", ""), "the sanitizer's shadow memory needs an unlimited address space")
    def test_long_lists_in_a_process_with_little_memory(self):
        script = r"""
import ctypes, mmap, resource, sys
sys.path.insert(0, %r)
from test_linkpump_exports import load_library
from commonexports import I32, arr
lib = load_library()
assert lib.addTargetCnc(1, 1, %r, 0) and lib.connect(1)
n = 1 << 28
# Honest lists of 2^28 entries (address 0), in pages the kernel fills only when written.
addrs = (I32 * n).from_buffer(mmap.mmap(-1, 4 * n))
values = (I32 * n).from_buffer(mmap.mmap(-1, 4 * n))
size = next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmSize:")) * 1024
resource.setrlimit(resource.RLIMIT_AS, (size + (512 << 20), resource.RLIM_INFINITY))
o1, o2 = arr(0), arr(0)
print(lib.readVars(addrs, n, values, 1), values[0], lib.getIbits(1, arr(1, 2), 2**31 - 1, o1, o2, 1),
      lib.getIbits(1, addrs, n, o1, o2, 1))
"""
        # The third read frame ends the link: the list is worked through a
        # frame at a time until then.
        self.sim.control(cmd="fault", kind="close", nth=3, request=0x42)
        self.sim.control(cmd="clear_received")
        done = subprocess.run([sys.executable, "-c", script % (os.path.dirname(__file__), self.host.encode())],
                              capture_output=True, text=True, env=dict(os.environ), timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        self.assertEqual(done.stdout.split(), ["111", "0", str(ARGUMENT_ERROR), str(ARGUMENT_ERROR)])
        reads = [f for f in self.sim.received() if f[:1] == b"B"]
        self.assertEqual([f[1] for f in reads], [64, 64, 64])

    def test_late_reply_not_taken(self):
        lib = self.lib
        cnc = self.target(1)
        self.sim.control(cmd="set", vars={"20000": 111, "20001": 222})
        value = arr(0)
        # The reply comes after the client's wait for it has ended.
        self.sim.control(cmd="fault", kind="delay", nth=1, ms=2300)
        self.assertEqual(lib.readVars(arr(20000), 1, value, cnc), 111)
        self.assertEqual(lib.readVars(arr(20001), 1, value, cnc), 0)
        self.assertEqual(value[0], 222)
        # Replies that answer another request are not taken: a write's
        # reply, a read of another count.
        for wrong in ("44", "4202" + "00000000" * 2):
            with self.subTest(reply=wrong):
                self.sim.control(cmd="clear_faults")
                self.sim.control(cmd="fault", kind="reply", nth=1, request=0x42, hex=wrong)
                value[0] = -5
                self.assertEqual(lib.readVars(arr(20001), 1, value, cnc), 111)
                self.assertEqual(value[0], -5)
        self.sim.control(cmd="clear_faults")
        self.assertEqual(lib.readVars(arr(20000), 1, value, cnc), 0)
        self.assertEqual(value[0], 111)

    def test_program_into_slowly_draining_memory_arrives_whole(self):
        lib = self.lib
        cnc = self.target(1)
        self.sim.control(cmd="dnc_capacity", value=1000)
        program = b"".join(b"N%04d G1 X%04d Y1\n" % (i, i) for i in range(340))[:6000]
        self.assertEqual(len(program), 6000)
        self.assertEqual(lib.setTransFileType(1, 1, b"DNC", cnc), 0)
        self.assertEqual(lib.cycStart(1, b"DNC", cnc), 0)
        # 5000 bytes more than the memory holds, at 600 bytes a second.
        self.sim.control(cmd="drain", rate=600)
        started = time.time()
        self.assertEqual(lib.overwrite(program, 1, cnc), 0)
        self.assertGreater(time.time() - started, 5)
        self.assertEqual(lib.fileEnd(1, cnc), 0)
        self.assertEqual(self.sim.control(cmd="dnc")["text"].encode("latin-1"), program)

    def test_file_information_read_as_latin1(self):
        cnc = self.target(1)
        self.sim.control(cmd="fault", kind="reply", nth=1, request=0x84, hex=(b"\x84\x01size=3 \xb0C\xe9\x00").hex())
        out = ctypes.create_string_buffer(4096)
        self.assertEqual(self.lib.getCncFileInf(1, 1, b"O1", out, cnc), 0)
        self.assertEqual(out.value.decode("utf-8"), "size=3 °Cé")
        # A name Latin-1 holds goes out in Latin-1.
        self.sim.control(cmd="clear_received")
        self.lib.getCncFileInf(1, 1, "O1°".encode(), out, cnc)
        self.assertEqual(self.sim.received(), [b"\x84/home/root/orva/usr/sys0001/program/O1\xb0"])

    def test_running_program_texts_of_two_targets(self):
        lib = self.lib
        lib.getRuningPrg.restype = ctypes.c_void_p
        try:
            first, second = self.target(1), self.target(2)
            self.sim.control(cmd="file", path="O11", text="G0")
            self.sim.control(cmd="file", path="O22", text="G0")
            self.assertEqual(lib.cycStart(1, b"O11", first), 0)
            self.assertEqual(lib.cycStart(2, b"O22", second), 0)
            a = lib.getRuningPrg(b"\x01", first)
            b = lib.getRuningPrg(b"\x02", second)
            self.assertEqual(ctypes.string_at(a), b"O11")
            self.assertEqual(ctypes.string_at(b), b"O22")
            # Another thread's call for the second target leaves the first's text.
            worker = threading.Thread(target=lambda: lib.getRuningPrg(b"\x02", second))
            worker.start()
            worker.join()
            self.assertEqual(ctypes.string_at(a), b"O11")
        finally:
            lib.getRuningPrg.restype = ctypes.c_char_p
            self.sim.control(cmd="reset", channel=2)

    def test_caller_ends_with_its_target_still_in_the_table(self):
        # Two writes wait on a silent controller when the caller ends: the
        # process ends normally and nothing is reported after its end.
        script = r"""
import sys
sys.path.insert(0, %r)
from test_linkpump_exports import load_library, wait_for
from commonexports import CB, arr
from simfixture import Sim
host = %r
lib = load_library()
sim = Sim(host.decode())
callback = CB(lambda cmd, state, detail: print("report", cmd, state, flush=True))
assert lib.addTargetCnc(1, 1, host, 1) and lib.setErrCallbackFunc(callback, 1) == 1 and lib.connect(1)
# A write of its own served: nothing of the connection's start still waits.
assert lib.writeVars(arr(20032), 1, arr(4321), 1) == 0
assert wait_for(lambda: sim.control(cmd="get", addr=20032)["value"] == 4321)
sim.control(cmd="fault", kind="stall")
print("queued", lib.writeVars(arr(20030), 1, arr(1), 1), lib.writeVars(arr(20030), 1, arr(2), 1), flush=True)
"""
        done = subprocess.run([sys.executable, "-c", script % (os.path.dirname(__file__), self.host.encode())],
                              capture_output=True, text=True, env=dict(os.environ), timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        self.assertEqual(done.stdout, "queued 0 0\n")

    def test_waits_for_room_end_with_their_own_target(self):
        lib = self.lib
        words = {}
        callbacks = {}
        gave_up = (2, LINK_GONE)

        def listened(cnc):
            """A connected target whose callback's words are kept."""
            self.target(cnc)
            words[cnc] = []
            callbacks[cnc] = CB(lambda cmd, state, detail: words[cnc].append((cmd, state, detail)))
            self.assertEqual(lib.setErrCallbackFunc(callbacks[cnc], cnc), 1)
            return cnc

        def words_giving_up(cnc):
            return [w for w in words[cnc] if w[:2] == gave_up and b"gave up waiting for room" in w[2]]

        def feed(cnc):
            """A thread that announces a DNC text and feeds WAITING_TEXT to
            `cnc`, into a memory of FULL_CAPACITY; once the memory is full, a
            function giving the two results (None when it blocked)."""
            self.sim.control(cmd="dnc_capacity", value=FULL_CAPACITY)
            result = []
            thread = threading.Thread(target=lambda: result.extend(
                [lib.setTransFileType(1, 1, b"DNC", cnc), lib.overwrite(WAITING_TEXT, 1, cnc)]), daemon=True)
            thread.start()
            self.assertTrue(wait_for(lambda: self.sim.control(cmd="dnc")["full"]))

            def joined():
                thread.join(BLOCKED_S)
                return result if result else None
            return joined

        def guarded(call, *args):
            """The result of a call that must not block, None when it did."""
            result = []
            thread = threading.Thread(target=lambda: result.append(call(*args)), daemon=True)
            thread.start()
            thread.join(BLOCKED_S)
            return result[0] if result else None

        # Blocking targets: a text of an asynchronous one that finds the
        # memory full ends at once (1).
        removed, other = listened(1), listened(2)
        # Both targets' texts wait; one target is removed: its text gives
        # up, the other's goes on once there is room.
        first, second = feed(removed), feed(other)
        self.assertTrue(guarded(lib.removeTargetCnc, removed))
        self.assertEqual(first(), [0, LINK_GONE])
        self.assertEqual(len(words_giving_up(removed)), 1, words[removed])
        self.sim.control(cmd="dnc_capacity", value=65536)
        self.assertEqual(second(), [0, 0])
        self.assertEqual(words_giving_up(other), [])
        # A text waiting on a target that is disconnected gives up; once it
        # is connected again, a text waits for room as before.
        waiting = feed(other)
        self.assertTrue(guarded(lib.disconnect, other))
        self.assertEqual(waiting(), [0, LINK_GONE])
        self.assertEqual(len(words_giving_up(other)), 1, words[other])
        self.assertTrue(lib.connect(other))
        waiting = feed(other)
        self.sim.control(cmd="dnc_capacity", value=65536)
        self.assertEqual(waiting(), [0, 0])
        self.assertEqual(lib.fileEnd(1, other), 0)
        self.assertTrue(wait_for(
            lambda: self.sim.control(cmd="dnc")["text"].encode("latin-1") == WAITING_TEXT))


if __name__ == "__main__":
    unittest.main()
