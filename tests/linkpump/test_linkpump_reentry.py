"""Error callbacks that call back into the library on their own target:
from each place a report is handed out (the worker of an asynchronous
client, the end of a blocking call, between the blocks of a blocking or an
asynchronous text transfer, a disconnect dropping waiting frames, the end
of a worker whose link was lost), each function a caller may call (remove,
disconnect, connect again, a write, a new file information, a text step, a
file end). The process neither aborts nor hangs, a removed target is gone
and freed, every other target still serves. Both client revisions; each
situation runs in a process of its own under a time limit."""

import ctypes
import itertools
import os
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "wirespeak"))
sys.path.insert(0, HERE)
from commonexports import CB, TARGET_FUNCTIONS, arr  # noqa: E402
from simfixture import Sim  # noqa: E402

LIBRARIES = {
    "new": os.path.join(os.environ["CNC_PROGRAM_DIR"], "liblinkpump.so"),
    "old": os.path.join(os.environ["CNC_PROGRAM_DIR"], "..", "tests", "linkpump", "liblinkpump_check_old.so"),
}
PC_ONLINE = 1110037
PROGRAM = b"".join(b"N%04d G1 X%d\n" % (i, i) for i in range(400))[:4000]


def reconnect(lib, cnc):
    lib.disconnect(cnc)
    return lib.connect(cnc)


# What the callback does, on the first report it acts on only.
CALLS = {
    "remove": lambda lib, cnc: lib.removeTargetCnc(cnc),
    "disconnect": lambda lib, cnc: lib.disconnect(cnc),
    "reconnect": reconnect,
    "write": lambda lib, cnc: lib.writeVars(arr(20031), 1, arr(7), cnc),
    "set-file-info": lambda lib, cnc: lib.setTransFileType(2, 1, b"O9", cnc),
    "overwrite": lambda lib, cnc: lib.overwrite(b"G1\n", 1, cnc),
    "file end": lambda lib, cnc: lib.fileEnd(1, cnc),
}


def wait_for(predicate, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


MARKS = itertools.count(1)


def settled(lib, sim, cnc):
    """Faults are set once a write of the target's own has been served: what
    its connection queued first (the new revision's announcing write) went
    before it, so nothing else waits in the queue. Another client of the
    target announcing is not enough."""
    mark = next(MARKS)
    return (lib.writeVars(arr(20032), 1, arr(mark), cnc) == 0
            and wait_for(lambda: sim.control(cmd="get", addr=20032)["value"] == mark, 10))


def target(lib, sim, cnc, mask, callback):
    """A connected target whose clients report to the callback."""
    assert lib.addTargetCnc(cnc, 1, sim.host.encode(), mask)
    assert lib.setErrCallbackFunc(callback, cnc) == 1
    assert lib.connect(cnc)


def queued_write(lib, sim, cnc, revision, callback, fired):
    """The asynchronous main client's write is refused by the controller:
    the report comes from its worker."""
    target(lib, sim, cnc, 1, callback)
    assert settled(lib, sim, cnc)
    sim.control(cmd="fault", kind="error", nth=1, request=0x44, code=0xC4)
    assert lib.writeVars(arr(20030), 1, arr(1), cnc) == 0


def blocking_write(lib, sim, cnc, revision, callback, fired):
    """The blocking main client's write is refused: the report comes at the
    end of the caller's own call."""
    target(lib, sim, cnc, 0, callback)
    sim.control(cmd="fault", kind="error", nth=1, request=0x44, code=0xC4)
    lib.writeVars(arr(20030), 1, arr(1), cnc)


def blocking_text(lib, sim, cnc, revision, callback, fired):
    """The second block of a blocking transfer is taken with the memory now
    full: the report comes between two blocks."""
    target(lib, sim, cnc, 0, callback)
    assert lib.setTransFileType(2, 1, b"O5", cnc) == 0
    sim.control(cmd="fault", kind="reply", nth=2, request=0x64, hex="640202")
    lib.overwrite(PROGRAM, 1, cnc)


def queued_text(lib, sim, cnc, revision, callback, fired):
    """The asynchronous channel's second block is taken with the memory now
    full: the report comes from its worker while the caller still queues
    the rest."""
    target(lib, sim, cnc, 2, callback)
    sim.control(cmd="fault", kind="reply", nth=3, request=0x64, hex="640202")
    assert lib.setTransFileType(2, 1, b"O5", cnc) == 0
    # Refused (1) until the file information's reply has been handled.
    assert wait_for(lambda: fired.is_set() or lib.overwrite(PROGRAM, 1, cnc) != 1, 10)


def dropped_by_disconnect(lib, sim, cnc, revision, callback, fired):
    """A silent controller holds the asynchronous main client's first write:
    the second waits in the queue, and the disconnect reports it on the
    caller's thread."""
    target(lib, sim, cnc, 1, callback)
    assert settled(lib, sim, cnc)
    sim.control(cmd="fault", kind="stall")
    assert lib.writeVars(arr(20030), 1, arr(1), cnc) == 0
    assert lib.writeVars(arr(20030), 1, arr(2), cnc) == 0
    lib.disconnect(cnc)


def lost_link(lib, sim, cnc, revision, callback, fired):
    """The controller closes the link on the first frame of a long write:
    the worker ends and reports the frame that waited as not sent. A caller
    held up on a loaded machine can find the link already lost before its
    second frame: that write is refused, no frame waited, and the link is
    made again for another try."""
    target(lib, sim, cnc, 1, callback)
    count = 40  # more pairs than one frame takes: two frames queued at once
    for _ in range(5):
        assert settled(lib, sim, cnc)
        sim.control(cmd="fault", kind="close", nth=1, request=0x44)
        if lib.writeVars(arr(*range(20100, 20100 + count)), count, arr(*range(count)), cnc) == 0 or fired.is_set():
            return
        sim.control(cmd="clear_faults")
        sim.control(cmd="set", vars={str(PC_ONLINE): 0})
        assert reconnect(lib, cnc)
    raise AssertionError("the link was lost before the second frame in every try")


SITUATIONS = {
    "queued write": queued_write,
    "blocking write": blocking_write,
    "blocking text": blocking_text,
    "queued text": queued_text,
    "dropped by disconnect": dropped_by_disconnect,
    "lost link": lost_link,
}
# The report a situation's callback acts on (the first one otherwise): the
# worker's last, for the frame that waited when the link was lost.
ACTS_ON = {"lost link": lambda cmd, state: state == 7}


def load(revision):
    lib = ctypes.CDLL(LIBRARIES[revision])
    for name, (res, args) in TARGET_FUNCTIONS.items():
        fn = getattr(lib, name)
        fn.restype = res
        fn.argtypes = args
    return lib


def child(revision, situation):
    """Runs every call from the situation's callback; one line per row."""
    os.chdir(os.environ["CNC_TEST_SCRATCH"])
    lib = load(revision)
    sim = Sim(os.environ["CNC_TEST_HOST"])
    keep = []
    for n, name in enumerate(CALLS, 1):
        cnc = 100 + n
        print("start", name, flush=True)
        sim.control(cmd="clear_faults")
        sim.control(cmd="set", vars={str(PC_ONLINE): 0})
        fired = threading.Event()
        result = []

        acts = ACTS_ON.get(situation, lambda cmd, state: True)

        def report(cmd, state, detail, cnc=cnc, name=name, fired=fired, result=result):
            if not fired.is_set() and acts(cmd, state):
                result.append(CALLS[name](lib, cnc))
                fired.set()

        callback = CB(report)
        keep.append(callback)
        SITUATIONS[situation](lib, sim, cnc, revision, callback, fired)
        assert fired.wait(20), "no report came"
        sim.control(cmd="clear_faults")
        if name == "remove":
            assert result == [True], result
            assert not lib.removeTargetCnc(cnc)
        else:
            # The target serves again, then goes.
            assert lib.connect(cnc)
            assert wait_for(lambda: lib.writeVars(arr(20033), 1, arr(cnc), cnc) == 0
                            and sim.control(cmd="get", addr=20033)["value"] == cnc, 10)
            assert lib.removeTargetCnc(cnc)
        print("row", name, result[0], flush=True)
    # Every target is freed, a removed one too: no connection stays open.
    assert wait_for(lambda: sim.control(cmd="connections")["open"] == 0, 20), "connections left open"
    print("all closed", flush=True)


class TestLinkpumpReentry(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.chdir(os.environ["CNC_TEST_SCRATCH"])
        cls.sim = Sim(os.environ["CNC_TEST_HOST"])
        cls.sim.start()

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def test_every_call_from_every_callback(self):
        for revision in LIBRARIES:
            for situation in SITUATIONS:
                with self.subTest(revision=revision, situation=situation):
                    try:
                        done = subprocess.run([sys.executable, __file__, "--child", revision, situation],
                                              capture_output=True, text=True, timeout=60)
                    except subprocess.TimeoutExpired as hung:
                        out = hung.stdout.decode() if isinstance(hung.stdout, bytes) else (hung.stdout or "")
                        self.fail("hung after: %s" % out.strip().splitlines()[-1:])
                    rows = [line for line in done.stdout.splitlines() if line.startswith("row ")]
                    self.assertEqual(done.returncode, 0,
                                     "%s\n%s" % (done.stdout.strip().splitlines()[-1:], done.stderr[-1500:]))
                    self.assertEqual(len(rows), len(CALLS))
                    self.assertIn("all closed", done.stdout)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3])
    else:
        unittest.main()
