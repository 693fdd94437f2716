"""libwirespeak.so through ctypes: every exported function against the
controller simulator on the test's own address, the frame vectors, the
export table, and a process that holds Linkpump beside it."""

import ctypes
import itertools
import os
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from simfixture import Sim  # noqa: E402

PROGRAM_DIR = os.environ["CNC_PROGRAM_DIR"]
HOST = os.environ["CNC_TEST_HOST"]
LIB_PATH = os.path.join(PROGRAM_DIR, "libwirespeak.so")
ws = ctypes.CDLL(LIB_PATH)

i32 = ctypes.c_int32
P32 = ctypes.POINTER(i32)
RDVAR = ctypes.CFUNCTYPE(None, i32, P32, i32)
STATE = ctypes.CFUNCTYPE(None, i32)
ERRCB = ctypes.CFUNCTYPE(None, i32, i32, ctypes.c_char_p)

SIGNATURES = {
    "makeCmdRdVar": [P32, i32, ctypes.c_char_p, i32],
    "makeCmdWrVar": [P32, P32, i32, ctypes.c_char_p, i32],
    "makeCmdSetFileInf": [i32, i32, ctypes.c_char_p, ctypes.c_char_p, i32],
    "makeCmdOverWriteTxt2File": [ctypes.c_char_p, ctypes.c_char_p, i32],
    "makeCmdAppendTxt2File": [ctypes.c_char_p, ctypes.c_char_p, i32],
    "makeCmdFileTranEnd": [ctypes.c_char_p, i32],
    "makeCmdRequestSendNextTxt": [ctypes.c_char_p, i32],
    "makeCmdCycStart": [i32, ctypes.c_char_p, ctypes.c_char_p, i32],
    "makeCmdReset": [i32, ctypes.c_char_p, i32],
    "analysisRecDatas": [ctypes.c_char_p, i32, RDVAR] + [STATE] * 9 + [i32],
    "tcpConnect2Cnc": [ctypes.c_char_p],
    "tcpSend2Cnc": [ctypes.c_char_p, i32],
    "tcpWaitCncResponse": [i32],
    "tcpReadResponse": [ctypes.c_char_p, i32],
    "tcpDisconnectFromCNC": [],
    "setErrCallbackFunc": [ERRCB],
    "tcpConnect": [ctypes.c_char_p],
    "tcpDisconnect": [],
    "writeVars": [P32, i32, P32, i32],
    "readVars": [P32, i32, P32, i32],
    "readBits": [i32, i32, P32, i32, P32, i32],
    "reset": [i32, i32],
    "cycStart": [i32, ctypes.c_char_p, i32],
    "uploadDncFile": [i32, ctypes.c_char_p, i32],
    "uploadCncFile": [i32, ctypes.c_char_p, i32],
    "uploadMdiStr": [i32, ctypes.c_char_p, i32],
    "setTransFileType": [i32, i32, ctypes.c_char_p, i32],
    "overwrite": [ctypes.c_char_p, i32],
    "append": [ctypes.c_char_p, i32],
    "fileEnd": [i32],
}
for _name, _args in SIGNATURES.items():
    _fn = getattr(ws, _name)
    _fn.argtypes = _args
    _fn.restype = None if _name == "setErrCallbackFunc" else i32


def arr(values):
    return (i32 * max(1, len(values)))(*values)


def buf():
    return ctypes.create_string_buffer(500)


TIMEOUT = 2000


def tcp(body):
    n = len(body) + 1
    return bytes([0, 0, 0, 0, n & 0xFF, n >> 8, 0]) + body


class FrameVectors(unittest.TestCase):
    """The builders and the parser alone: no socket."""

    def test_read_limits(self):
        for mode, count, size in [(0, 64, 265), (0, 65, 0), (1, 63, 256), (1, 64, 0), (0, 0, 0)]:
            with self.subTest(mode=mode, count=count):
                b = buf()
                addresses = [1000000 + i for i in range(count)]
                self.assertEqual(ws.makeCmdRdVar(arr(addresses), count, b, mode), size)
        b = buf()
        self.assertEqual(ws.makeCmdRdVar(arr([1020300, 5]), 2, b, 0), 17)
        self.assertEqual(b.raw[:17], tcp(b"B\x02" + struct.pack("<ii", 1020300, 5)))
        self.assertEqual(ws.makeCmdRdVar(None, 1, b, 0), 0)

    def test_address_bounds(self):
        for address, ok in [(9999999 - 9830000, True), (169999, True), (170000, False), (10000000, False),
                            (1170000, False), (-1, False), (9169999, True)]:
            with self.subTest(address=address):
                self.assertEqual(ws.makeCmdRdVar(arr([address]), 1, buf(), 0) > 0, ok)
                self.assertEqual(ws.makeCmdWrVar(arr([address]), arr([1]), 1, buf(), 0) > 0, ok)

    def test_write_counts(self):
        for count, ok in [(31, True), (0, False), (32, False)]:
            with self.subTest(count=count):
                addresses = [1000000 + i for i in range(count)]
                n = ws.makeCmdWrVar(arr(addresses), arr(list(range(count))), count, buf(), 0)
                self.assertEqual(n, 7 + 2 + 8 * count if ok else 0)
        b = buf()
        self.assertEqual(ws.makeCmdWrVar(arr([1020300]), arr([-2]), 1, b, 0), 17)
        self.assertEqual(b.raw[:17], tcp(b"D\x01" + struct.pack("<ii", 1020300, -2)))

    def test_text_frames(self):
        b = buf()
        # The codec's frames: the text's closing 0 byte stands behind the
        # counted length; 480 bytes are taken, 481 refused.
        self.assertEqual(ws.makeCmdOverWriteTxt2File(b"G" * 479, b, 0), 488)
        self.assertEqual(b.raw[7:9], b"d\x03")
        self.assertEqual(ws.makeCmdOverWriteTxt2File(b"G" * 480, b, 0), 489)
        self.assertEqual(ws.makeCmdOverWriteTxt2File(b"G" * 481, b, 0), 0)
        self.assertEqual(ws.makeCmdAppendTxt2File(b"G" * 481, b, 0), 0)
        self.assertEqual(ws.makeCmdOverWriteTxt2File(None, b, 0), 0)
        # A byte above 127 ends the text.
        self.assertEqual(ws.makeCmdAppendTxt2File(b"G01\xe4X1", b, 0), 7 + 2 + 3)
        self.assertEqual(b.raw[7:13], b"d\x02G01\x00")

    def test_fixed_frames(self):
        cases = [
            ("reset ch 1 tcp", lambda b: ws.makeCmdReset(1, b, 0), tcp(b"f\x03\x01")),
            ("file end", lambda b: ws.makeCmdFileTranEnd(b, 0), tcp(b"d\x04")),
            ("cycle start", lambda b: ws.makeCmdCycStart(2, b"O100", b, 0), tcp(b"f\x04\x02O100")),
            ("set file info dnc", lambda b: ws.makeCmdSetFileInf(1, 1, b"DNC", b, 0), tcp(b"d\x01\x01\x01DNC")),
            ("set file info mdi", lambda b: ws.makeCmdSetFileInf(0, 1, b"MDI", b, 0), tcp(b"d\x01\x01\x05MDI")),
            ("set file info file", lambda b: ws.makeCmdSetFileInf(2, 3, b"A.CNC", b, 0),
             tcp(b"d\x01\x03\x03A.CNC")),
        ]
        for name, build, frame in cases:
            with self.subTest(name):
                b = buf()
                self.assertEqual(build(b), len(frame))
                self.assertEqual(b.raw[:len(frame)], frame)
        b = buf()
        self.assertEqual(ws.makeCmdReset(1, b, 1), 5)
        self.assertEqual(b.raw[:3], b"f\x03\x01")
        self.assertEqual(ws.makeCmdCycStart(1, None, b, 0), 0)
        self.assertEqual(ws.makeCmdReset(1, b, 7), 0)
        started = time.monotonic()
        self.assertEqual(ws.makeCmdRequestSendNextTxt(b, 0), 9)
        self.assertGreaterEqual(time.monotonic() - started, 0.045)

    def test_parser(self):
        seen = []
        rd = RDVAR(lambda t, v, n: seen.append(("rd", t, [v[i] for i in range(n)])))
        st = [STATE(lambda s, k=k: seen.append((k, s))) for k in
              ("wr", "inf", "over", "app", "end", "next", "cyc", "reset", "tenth")]
        none = RDVAR(), *([STATE()] * 9)

        def parse(frame, cbs=None, mode=0):
            seen.clear()
            cbs = cbs or (rd, *st)
            return ws.analysisRecDatas(frame, len(frame), *cbs, mode)

        cases = [
            (tcp(b"B\x02" + struct.pack("<ii", 5, -7)), 0, [("rd", 0, [5, -7])]),
            (tcp(b"\xc2"), 1, [("rd", 1, [])]),
            (tcp(b"D\x01"), 0, [("wr", 0)]),
            (tcp(b"\xc4"), 2, [("wr", 1)]),
            (tcp(b"\xe4"), 3, []),
            (tcp(b"\xe6"), 4, []),
            (tcp(b"d\x01\x01\x01\x02"), 0, [("inf", 2)]),
            (tcp(b"d\x03\x02"), 0, [("over", 2)]),
            (tcp(b"d\x02\x00"), 0, [("app", 0)]),
            (tcp(b"d\x04\x05"), 0, [("end", 0)]),
            (tcp(b"d\x05\x01"), 7, [("next", 1)]),
            (tcp(b"d\x05\x02"), 8, [("next", 2)]),
            (tcp(b"f\x04\x01\x03"), 0, [("cyc", 3)]),
            (tcp(b"f\x03\x01\xff"), 0, [("reset", -1)]),
            (tcp(b"d\x07\x00"), 5, []),
            (tcp(b"z"), 5, []),
            (tcp(b"")[:7], 5, []),
        ]
        for frame, status, calls in cases:
            with self.subTest(frame=frame.hex()):
                self.assertEqual(parse(frame), status)
                self.assertEqual(seen, calls)
        # Null callbacks: the values are read and released all the same.
        self.assertEqual(parse(tcp(b"B\x01" + struct.pack("<i", 5)), none), 0)
        # Serial framing: CRC checked.
        frame = b"D\x01"
        crc = 0xFFFF
        for byte in frame:
            crc ^= byte
            for _ in range(8):
                crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
        good = frame + bytes([crc & 0xFF, crc >> 8])
        self.assertEqual(parse(good, mode=1), 0)
        self.assertEqual(parse(good[:-1] + bytes([good[-1] ^ 1]), mode=1), 6)
        self.assertEqual(ws.analysisRecDatas(None, 5, *none, 0), 5)


class AgainstSimulator(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Sim(HOST)
        cls.sim.start("--dnc-capacity", "100000")

    @classmethod
    def tearDownClass(cls):
        ws.tcpDisconnect()
        ws.tcpDisconnectFromCNC()
        cls.sim.stop()

    def setUp(self):
        self.sim.control(cmd="clear_faults")
        self.sim.control(cmd="clear_received")
        self.sim.control(cmd="dnc_capacity", value=100000)
        self.sim.control(cmd="drain", rate=0)
        self.sim.control(cmd="reset", channel=1)
        self.reports = []
        self.callback = ERRCB(lambda cmd, state, text: self.reports.append((cmd, state, text.decode())))
        ws.setErrCallbackFunc(self.callback)
        self.assertEqual(ws.tcpConnect(HOST.encode()), 1)

    def tearDown(self):
        ws.setErrCallbackFunc(ERRCB())

    def test_raw_functions_alone(self):
        self.sim.control(cmd="set", vars={"1020300": 77})
        self.assertEqual(ws.tcpConnect2Cnc(HOST.encode()), 1)
        self.assertEqual(ws.tcpConnect2Cnc(HOST.encode()), 1)  # reconnects
        b = buf()
        n = ws.makeCmdRdVar(arr([1020300]), 1, b, 0)
        self.assertEqual(ws.tcpSend2Cnc(b.raw[:n], n), n)
        self.assertEqual(ws.tcpWaitCncResponse(TIMEOUT), 1)
        reply = ctypes.create_string_buffer(500)
        got = 0
        while got < 13 and ws.tcpWaitCncResponse(TIMEOUT):
            got += ws.tcpReadResponse(ctypes.cast(ctypes.addressof(reply) + got, ctypes.c_char_p), 500 - got)
        self.assertEqual(got, 13)
        values = []
        rd = RDVAR(lambda t, v, count: values.extend(v[i] for i in range(count)))
        self.assertEqual(ws.analysisRecDatas(reply.raw, got, rd, *([STATE()] * 9), 0), 0)
        self.assertEqual(values, [77])
        self.assertEqual(ws.tcpWaitCncResponse(50), 0)
        self.assertEqual(ws.tcpDisconnectFromCNC(), 1)
        self.assertEqual(ws.tcpSend2Cnc(b"x", 1), -1)
        self.assertEqual(ws.tcpReadResponse(reply, 10), -1)

    def test_read_write_and_bits(self):
        self.assertEqual(ws.writeVars(arr([1020300, 1020301]), 2, arr([11, -12]), TIMEOUT), 0)
        values = arr([0, 0])
        self.assertEqual(ws.readVars(arr([1020300, 1020301]), 2, values, TIMEOUT), 0)
        self.assertEqual(list(values), [11, -12])
        # Bit 5 of area 1 on channel 1 is bit 5 of word 32624; bit 33 of
        # area 0 on channel 2 is bit 1 of word 1032049.
        self.sim.control(cmd="set", vars={"32624": 1 << 5, "1032049": 1 << 1})
        results = arr([9, 9])
        self.assertEqual(ws.readBits(1, 1, arr([5, 6]), 2, results, TIMEOUT), 0)
        self.assertEqual(list(results), [1, 0])
        self.assertEqual(ws.readBits(2, 0, arr([33, 32]), 2, results, TIMEOUT), 0)
        self.assertEqual(list(results), [1, 0])
        self.assertIn(struct.pack("<i", 1032049), self.sim.received()[-1])
        self.sim.control(cmd="clear_received")
        refused = [
            lambda: ws.readVars(arr([1]), 1, values, 0),
            lambda: ws.readVars(None, 1, values, TIMEOUT),
            lambda: ws.readVars(arr(list(range(65))), 65, arr([0] * 65), TIMEOUT),
            lambda: ws.writeVars(arr([1]), 32, arr([1]), TIMEOUT),
            lambda: ws.readBits(1, 7, arr([1]), 1, results, TIMEOUT),
            lambda: ws.readBits(0, 1, arr([1]), 1, results, TIMEOUT),
            lambda: ws.readBits(1, 1, arr([-1]), 1, results, TIMEOUT),
            lambda: ws.reset(100, TIMEOUT),
            lambda: ws.cycStart(1, None, TIMEOUT),
            lambda: ws.setTransFileType(3, 1, b"X", TIMEOUT),
            lambda: ws.overwrite(b"x" * 401, TIMEOUT),
            lambda: ws.append(b"G01\xe4X1", TIMEOUT),
        ]
        for i, call in enumerate(refused):
            with self.subTest(case=i):
                self.assertEqual(call(), 1)
        self.assertEqual(self.sim.received(), [])

    def test_error_replies_and_reports(self):
        self.sim.control(cmd="fault", kind="error", nth=1)
        self.assertEqual(ws.readVars(arr([1020300]), 1, arr([0]), TIMEOUT), 3)
        self.assertEqual(self.reports, [(0, 1, "parameters error.")])
        self.reports.clear()
        self.assertEqual(ws.reset(1, TIMEOUT), 0)
        self.assertEqual(ws.cycStart(1, b"NOPE.CNC", TIMEOUT), 0)  # state in a normal reply
        self.assertEqual(self.reports, [(8, 3, "file is not exist.")])
        # Without a callback the report goes to the debug log.
        ws.setErrCallbackFunc(ERRCB())
        self.reports.clear()
        self.assertEqual(ws.cycStart(1, b"NOPE.CNC", TIMEOUT), 0)
        self.assertEqual(self.reports, [])

    def test_empty_names_are_sent(self):
        # A name field carries 0 to 100 bytes: an empty name goes out, one
        # frame each, and the controller judges it.
        for kind in (0, 1, 2):
            with self.subTest(kind=kind):
                self.sim.control(cmd="clear_received")
                self.reports.clear()
                ws.setTransFileType(kind, 1, b"", TIMEOUT)
                self.assertEqual(self.sim.received(), [b"d\x01\x01" + bytes([(5, 1, 3)[kind]])])
        # No program file has an empty name.
        self.assertEqual(self.reports, [(1, 1, "parameters error.")])
        self.sim.control(cmd="clear_received")
        self.reports.clear()
        self.assertEqual(ws.cycStart(1, b"", TIMEOUT), 0)  # state in a normal reply
        self.assertEqual(self.sim.received(), [b"f\x04\x01"])
        self.assertEqual(self.reports, [(8, 3, "file is not exist.")])

    def test_late_reply_is_not_taken_for_the_next(self):
        self.sim.control(cmd="set", vars={"1020300": 1, "1020301": 2})
        self.sim.control(cmd="fault", kind="delay", nth=1, ms=400)
        first = arr([0])
        self.assertEqual(ws.readVars(arr([1020300]), 1, first, 100), 2)
        time.sleep(0.5)
        second = arr([0])
        self.assertEqual(ws.readVars(arr([1020301]), 1, second, TIMEOUT), 0)
        self.assertEqual(list(second), [2])

    def test_single_text_requests(self):
        self.assertEqual(ws.setTransFileType(1, 1, b"DNC", TIMEOUT), 0)
        self.assertEqual(ws.overwrite(b"x" * 400, TIMEOUT), 0)
        self.assertEqual(ws.append(b"G01 X2\n", TIMEOUT), 0)
        # No time-out check: sent, and at most a poll for the reply.
        self.assertIn(ws.fileEnd(0), (0, 2))
        # fileEnd does not wait: give the simulator time to record the frame.
        deadline = time.monotonic() + 5
        while self.sim.received()[-1][:2] != b"d\x04" and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.sim.received()[-1][:2], b"d\x04")
        self.assertEqual(self.sim.control(cmd="dnc")["text"], "x" * 400 + "G01 X2\n")
        self.assertEqual(ws.reset(1, TIMEOUT), 0)

    def test_mdi_upload(self):
        self.assertEqual(ws.uploadMdiStr(1, b"G01 X10\nM30\n", TIMEOUT), 0)
        mdi = self.sim.control(cmd="mdi")
        self.assertEqual(mdi["text"], "G01 X10\nM30\n")
        self.assertTrue(mdi["ended"])
        self.sim.control(cmd="clear_received")
        self.assertEqual(ws.uploadMdiStr(1, b"x" * 401, TIMEOUT), 3)
        self.assertEqual([r[:2] for r in self.sim.received()], [b"d\x01"])
        self.sim.control(cmd="clear_received")
        self.assertEqual(ws.uploadMdiStr(1, b"G01\xe4", TIMEOUT), 1)
        self.assertEqual(self.sim.received(), [])

    def write_file(self, name, data):
        path = os.path.join(os.environ["CNC_TEST_SCRATCH"], name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path.encode()

    def test_dnc_upload_sequence(self):
        text = bytes(ord("A") + i % 26 for i in range(800))
        self.assertEqual(ws.uploadDncFile(1, self.write_file("p800.txt", text), TIMEOUT), 0)
        steps = [r[:2] + (b"+%d" % (len(r) - 2) if r[:2] in (b"d\x02", b"d\x03") else b"")
                 for r in self.sim.received()]
        self.assertEqual(steps, [b"d\x01", b"d\x03+400", b"f\x04", b"d\x02+400", b"d\x02+0", b"d\x04"])
        self.assertEqual(self.sim.control(cmd="dnc")["text"].encode(), text)
        self.sim.control(cmd="reset", channel=1)
        self.sim.control(cmd="clear_received")
        self.assertEqual(ws.uploadDncFile(1, self.write_file("empty.txt", b""), TIMEOUT), 0)
        self.assertEqual([r[:2] for r in self.sim.received()], [b"d\x01", b"d\x03", b"f\x04", b"d\x04"])
        self.sim.control(cmd="reset", channel=1)
        self.sim.control(cmd="clear_received")
        # A block is never cut: a file with a byte of 0 or above 127 is refused unsent.
        self.assertEqual(ws.uploadDncFile(1, self.write_file("bad.txt", b"G01\x00X1\n"), TIMEOUT), 1)
        self.assertEqual(ws.uploadDncFile(1, b"/nonexistent/file", TIMEOUT), 1)
        self.assertEqual(self.sim.received(), [])

    def test_file_over_2gib_refused_unsent(self):
        path = os.path.join(os.environ["CNC_TEST_SCRATCH"], "huge.txt")
        try:
            with open(path, "wb") as f:
                f.write(b"G01 X1\n" * 100)
                f.truncate(2_200_000_000)  # a hole of zero bytes up to 2.2 GB
            for upload in (ws.uploadDncFile, ws.uploadCncFile):
                self.assertEqual(upload(1, path.encode(), TIMEOUT), 1)
            self.assertEqual(self.sim.received(), [])
        finally:
            os.remove(path)

    def test_large_upload_is_streamed(self):
        # The upload runs in a process of its own whose peak memory is read
        # afterwards: far below the file's size.
        size = 100 * 1024 * 1024
        path = os.path.join(os.environ["CNC_TEST_SCRATCH"], "big.txt")
        line = b"N1 G01 X1.000 Y2.000 Z3.000 F1000\n"
        with open(path, "wb") as f:
            f.write(line * (size // len(line)))
        size = os.path.getsize(path)
        # The controller goes silent after 3000 blocks: the whole file has
        # been read and checked by then, and a part of it sent.
        self.sim.control(cmd="dnc_capacity", value=size)
        self.sim.control(cmd="fault", kind="stall", nth=3000, request=0x64)
        script = r"""
import ctypes, sys
ws = ctypes.CDLL(sys.argv[1])
ws.uploadDncFile.argtypes = [ctypes.c_int32, ctypes.c_char_p, ctypes.c_int32]
assert ws.tcpConnect(sys.argv[2].encode()) == 1
result = ws.uploadDncFile(1, sys.argv[3].encode(), 300)
peak = [l for l in open("/proc/self/status") if l.startswith("VmHWM:")][0].split()[1]
print(result, peak)
"""
        try:
            done = subprocess.run([sys.executable, "-c", script, LIB_PATH, HOST, path], capture_output=True,
                                  text=True, timeout=300)
        finally:
            os.remove(path)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        result, peak_kib = map(int, done.stdout.split())
        self.assertEqual(result, 3)
        sent = sum(len(r) - 2 for r in self.sim.received() if r[:2] in (b"d\x02", b"d\x03"))
        self.assertGreater(sent, 2000 * 400)
        # The sanitizer's quarantine holds freed memory: no peak to judge there.
        if "asan" not in os.environ.get("LD_PRELOAD", ""):
            self.assertLess(peak_kib * 1024, size // 2)

    def test_program_file_upload(self):
        text = b"O1234\nG01 X1\nM30\n" * 40
        self.assertEqual(ws.uploadCncFile(2, self.write_file("PART7.CNC", text), TIMEOUT), 0)
        self.assertEqual(self.sim.control(cmd="file", path="PART7.CNC")["text"].encode(), text)
        self.assertNotIn(b"f\x04", [r[:2] for r in self.sim.received()])

    def test_names_the_wire_cannot_carry_are_refused_unsent(self):
        # The wire ends a name at its first byte above 127: whether Latin-1
        # cannot hold the name or holds it above 127, it would arrive cut.
        text = b"O1\nG01 X1\nM30\n"
        for name in ("程序1.cnc", "é.cnc"):
            with self.subTest(name=name):
                self.assertEqual(ws.uploadCncFile(1, self.write_file(name, text), TIMEOUT), 1)
                self.assertEqual(ws.setTransFileType(2, 1, name.encode(), TIMEOUT), 1)
                self.assertEqual(ws.cycStart(1, name.encode(), TIMEOUT), 1)
        self.assertEqual(ws.cycStart(1, "O\xe9.CNC".encode("latin-1"), TIMEOUT), 1)
        self.assertEqual(self.sim.received(), [])
        # Plain names still go out whole, in a folder of any name.
        self.assertEqual(ws.uploadCncFile(1, self.write_file("P-1_a b.cnc", text), TIMEOUT), 0)
        self.assertEqual(self.sim.control(cmd="file", path="P-1_a b.cnc")["text"].encode(), text)
        self.assertEqual(ws.uploadCncFile(1, self.write_file("程序/P2.cnc", text), TIMEOUT), 0)
        self.assertEqual(self.sim.control(cmd="file", path="P2.cnc")["text"].encode(), text)

    def test_names_longer_than_a_field_refused_unsent(self):
        # A name field carries 100 bytes: a longer name would arrive cut and
        # store or start another program.
        text = b"O1\nG01 X1\nM30\n"
        for n in (101, 150):
            with self.subTest(length=n):
                name = b"P" * n
                self.assertEqual(ws.cycStart(1, name, TIMEOUT), 1)
                for kind in (0, 1, 2):
                    self.assertEqual(ws.setTransFileType(kind, 1, name, TIMEOUT), 1)
                self.assertEqual(ws.uploadCncFile(1, self.write_file(name.decode(), text), TIMEOUT), 1)
        self.assertEqual(self.sim.received(), [])
        longest = "Q" * 100
        self.assertEqual(ws.uploadCncFile(1, self.write_file(longest, text), TIMEOUT), 0)
        self.assertEqual(self.sim.control(cmd="file", path=longest)["text"].encode(), text)
        self.assertEqual(ws.cycStart(2, longest.encode(), TIMEOUT), 0)
        self.assertEqual(self.sim.received()[-1], b"f\x04\x02" + longest.encode())
        self.assertEqual(ws.reset(2, TIMEOUT), 0)

    def test_dnc_upload_through_full_memory(self):
        # The memory takes 600 bytes; the running program drains 400 a second.
        self.sim.control(cmd="dnc_capacity", value=600)
        self.sim.control(cmd="drain", rate=400)
        text = b"G01 X1 Y2\n" * 120
        started = time.monotonic()
        self.assertEqual(ws.uploadDncFile(1, self.write_file("full.txt", text), TIMEOUT), 0, self.reports)
        self.assertGreater(time.monotonic() - started, 1.0)
        asks = [r for r in self.sim.received() if r[:2] == b"d\x05"]
        self.assertTrue(asks)
        self.assertEqual(self.reports, [])

    def test_silent_controller(self):
        # Silent after the first block: the upload stops with 3, promptly.
        self.sim.control(cmd="fault", kind="stall", nth=3)
        started = time.monotonic()
        self.assertEqual(ws.uploadDncFile(1, self.write_file("silent.txt", b"G01\n" * 300), 300), 3)
        self.assertLess(time.monotonic() - started, 5)

    def test_full_memory_then_silence(self):
        # Full and never drained; then the controller stops answering its asks.
        self.sim.control(cmd="dnc_capacity", value=500)
        text = b"G01 X1 Y2\n" * 90
        self.sim.control(cmd="fault", kind="stall", nth=6)
        self.assertEqual(ws.uploadDncFile(1, self.write_file("stuck.txt", text), 300), 3)
        self.assertIn((10, 2, "timer out when send command - request send next.."), self.reports)


class FileChangedMidway(unittest.TestCase):
    """A fake controller on the simulator's address that acknowledges every
    text request and changes the program file on disk once it has taken five
    blocks."""

    SIZE = 80000

    def upload(self, upload, change):
        path = os.path.join(os.environ["CNC_TEST_SCRATCH"], "midway.cnc")
        text = bytes(ord("A") + i % 26 for i in range(self.SIZE))
        with open(path, "wb") as f:
            f.write(text)
        frames = []
        listener = socket.create_server((HOST, 60000))

        def serve():
            conn, _ = listener.accept()
            with conn, conn.makefile("rb") as stream:
                while True:
                    header = stream.read(7)
                    if len(header) < 7:
                        return
                    body = stream.read((header[4] | header[5] << 8) - 1)
                    frames.append(body)
                    if sum(b[:2] in (b"d\x02", b"d\x03") for b in frames) == 5:
                        change(path)
                    # State 0 behind set file info's channel and type, cycle
                    # start's channel, or the other requests' code.
                    keep = {b"d\x01": 4, b"f\x04": 3}.get(body[:2], 2)
                    conn.sendall(tcp(body[:keep] + b"\x00"))

        server = threading.Thread(target=serve)
        server.start()
        try:
            self.assertEqual(ws.tcpConnect(HOST.encode()), 1)
            result = upload(1, path.encode(), TIMEOUT)
            ws.tcpDisconnect()
        finally:
            server.join(10)
            listener.close()
        sent = b"".join(b[2:] for b in frames if b[:2] in (b"d\x02", b"d\x03"))
        return result, [b[:2] for b in frames], sent, text

    def test_changed_file_ends_as_failed_without_file_end(self):
        new = bytes(ord("a") + i % 26 for i in range(self.SIZE))

        def rewrite(path, keep_time=False):
            # As an editor saves in place; past the clock's tick, so that the
            # change time moves.
            before = os.stat(path)
            time.sleep(0.05)
            with open(path, "r+b") as f:
                f.write(new)
            if keep_time:
                os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
            self.assertEqual(os.stat(path).st_size, before.st_size)

        # The blocks read after the change: the cut and grown files hold the
        # old bytes, the rewritten ones the new.
        changes = [
            ("cut to 12,123 bytes", lambda path: os.truncate(path, 12123), False),
            ("grown by 1,000 bytes", lambda path: open(path, "ab").write(b"G" * 1000), False),
            ("rewritten at the same size", rewrite, True),
            ("rewritten at the same size and time", lambda path: rewrite(path, keep_time=True), True),
        ]
        for (name, change, rewritten), upload in itertools.product(changes, (ws.uploadCncFile, ws.uploadDncFile)):
            with self.subTest(name, upload=upload.__name__):
                result, steps, sent, text = self.upload(upload, change)
                self.assertEqual(result, 3)
                self.assertNotIn(b"d\x04", steps)
                self.assertLessEqual(len(sent), self.SIZE)
                expected = text[:2000] + new[2000:] if rewritten else text
                self.assertEqual(sent, expected[:len(sent)])


class NotARegularFile(unittest.TestCase):
    """Sources that would block the open or never end: refused at once."""

    def test_refused_within_a_second_and_nothing_sent(self):
        scratch = os.environ["CNC_TEST_SCRATCH"]
        lonely = os.path.join(scratch, "lonely.fifo")
        fed = os.path.join(scratch, "fed.fifo")
        for path in (lonely, fed):
            if os.path.exists(path):
                os.remove(path)
            os.mkfifo(path)
        # A writer that never ends: the pipe stays full and never closes.
        writer = os.open(fed, os.O_RDWR | os.O_NONBLOCK)
        try:
            while True:
                os.write(writer, b"G01 X1\n" * 512)
        except BlockingIOError:
            pass
        sim = Sim(HOST)
        sim.start()
        script = r"""
import ctypes, sys, time
ws = ctypes.CDLL(sys.argv[1])
for f in (ws.uploadDncFile, ws.uploadCncFile):
    f.argtypes = [ctypes.c_int32, ctypes.c_char_p, ctypes.c_int32]
assert ws.tcpConnect(sys.argv[2].encode()) == 1
for path in sys.argv[3:]:
    for upload in (ws.uploadDncFile, ws.uploadCncFile):
        started = time.monotonic()
        result = upload(1, path.encode(), 2000)
        print(result, time.monotonic() - started)
"""
        try:
            done = subprocess.run([sys.executable, "-c", script, LIB_PATH, HOST, lonely, fed, "/dev/zero", scratch],
                                  capture_output=True, text=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr[-2000:])
            runs = [line.split() for line in done.stdout.splitlines()]
            self.assertEqual([int(r[0]) for r in runs], [1] * 8)
            self.assertLess(max(float(r[1]) for r in runs), 1.0)
            self.assertEqual(sim.received(), [])
        finally:
            os.close(writer)
            sim.stop()


class Unconnected(unittest.TestCase):
    def test_without_connection(self):
        ws.tcpDisconnect()
        self.assertEqual(ws.tcpDisconnect(), 1)
        started = time.monotonic()
        self.assertEqual(ws.readVars(arr([1020300]), 1, arr([0]), 200), 2)
        self.assertGreaterEqual(time.monotonic() - started, 0.15)
        self.assertEqual(ws.tcpConnect(b"not an address"), 0)


class Exports(unittest.TestCase):
    def test_exactly_thirty_under_the_version_node(self):
        out = subprocess.run(["nm", "-D", "--defined-only", LIB_PATH], capture_output=True, text=True,
                             check=True).stdout
        names = {}
        for line in out.split("\n"):
            parts = line.split()
            if len(parts) == 3 and parts[1] == "T":
                name, _, version = parts[2].partition("@@")
                names[name] = version
        self.assertEqual(sorted(names), sorted(SIGNATURES))
        self.assertEqual(set(names.values()), {"WIRESPEAK_1.0"})
        undefined = subprocess.run(["nm", "-D", "--undefined-only", LIB_PATH], capture_output=True,
                                   text=True, check=True).stdout
        self.assertIn("connect", undefined)  # libc's, taken not given

    def test_beside_linkpump(self):
        path = os.path.join(PROGRAM_DIR, "liblinkpump.so")
        if not os.path.exists(path):
            self.skipTest("liblinkpump.so is not built")
        # Both with global symbols: each handle still reaches its own readVars,
        # and libc's connect stays libc's.
        script = r"""
import ctypes, socket, sys
lp = ctypes.CDLL(sys.argv[1], mode=ctypes.RTLD_GLOBAL)
ws = ctypes.CDLL(sys.argv[2], mode=ctypes.RTLD_GLOBAL)
print(ctypes.cast(lp.readVars, ctypes.c_void_p).value != ctypes.cast(ws.readVars, ctypes.c_void_p).value)
ws.readVars.restype = ctypes.c_int32
v = (ctypes.c_int32 * 1)()
print(ws.readVars((ctypes.c_int32 * 1)(1020300), 1, v, 50))
s = socket.socket(); s.bind((sys.argv[3], 0)); s.listen(1)
c = socket.create_connection(s.getsockname(), timeout=5)
print("connected")
"""
        out = subprocess.run([sys.executable, "-c", script, path, LIB_PATH, HOST], capture_output=True,
                             text=True, timeout=60)
        self.assertEqual(out.stdout.split(), ["True", "2", "connected"], out.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
