"""liblinkpump.so through ctypes against the simulator: the exported names
under LINKPUMP_1.0, the target frame (absent ids, channel range, the
asynchronous mask) and a call of every family."""

import ctypes
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "wirespeak"))
from simfixture import Sim  # noqa: E402

sys.path.insert(0, os.path.dirname(__file__))
from commonexports import (B, BUFFER_FUNCTIONS, BUFFER_SIGNATURES, CB, I, I32, L, P32, S,  # noqa: E402
                           TARGET_FUNCTIONS, arr)

LIB = os.path.join(os.environ["CNC_PROGRAM_DIR"], "liblinkpump.so")

# name: (result, argument types); cncID (c_int) comes last everywhere. The
# common functions and the buffer's, then Linkpump's own.
SIGNATURES = {
    **TARGET_FUNCTIONS, **BUFFER_SIGNATURES,
    "setCncType": (L, [L, L, I]),
    "getCncFileInf": (L, [L, L, S, S, I]), "writeCncFile": (L, [L, S, S, I]), "getCurErrString": (L, [L, L, S, I]),
    "jogMotionV_Run": (L, [L] * 5 + [I]), "jogMotionV_Stop": (L, [L] * 2 + [I]),
    "jogMotionV_MfoSet": (L, [L] * 2 + [I]), "jogMotionV_FastOnSet": (L, [L] * 2 + [I]),
    "jogMotionV_Para": (L, [L] * 5 + [I]), "jogMotionV_AxesRun": (L, [L] * 3 + [I]),
    "jogMotionV_AxesStop": (L, [L] * 3 + [I]), "jogMotionP_Run": (L, [L] * 6 + [I]),
    "jogMotionP_MfoSet": (L, [L] * 2 + [I]), "jogMotionP_Stop": (L, [L] * 2 + [I]),
    "jogMotionP_IsStop": (L, [L] * 3 + [P32, I]), "jogMotionP_Para": (L, [L] * 6 + [I]),
    "jogMotionP_AxesRun": (L, [L] * 3 + [I]), "jogMotionP_AxesStop": (L, [L] * 3 + [I]),
    "jogMotionP_AxesIsStop": (L, [L] * 4 + [P32, P32, I]), "mpgSelection": (L, [L] * 2 + [I]),
    "mpgAxesSet": (L, [L] * 3 + [I]), "mpgMfoSet": (L, [L] * 2 + [I]), "homeRunAxis": (L, [L] * 2 + [I]),
    "homeRunAxes": (L, [L] * 3 + [P32, P32, I]), "homeAxisIsEnd": (L, [L] * 2 + [P32, I]),
    "homeAxesIsEnd": (L, [L] * 3 + [P32, P32, I]), "homeAxisIsInProcess": (L, [L] * 2 + [P32, I]),
    "homeAxesIsInProcess": (L, [L] * 3 + [P32, P32, I]),
    "prgCycleStart": (L, [L, I]), "prgStop": (L, [L, I]), "prgPause": (L, [L] * 3 + [I]),
    "prgSingleBlockSet": (L, [L] * 2 + [I]), "prgOptionSkipSet": (L, [L] * 2 + [I]),
    "prgMpgTestSet": (L, [L] * 2 + [I]), "prgMpgTestSimuSet": (L, [L] * 2 + [I]),
    "emStopSet": (L, [L] * 2 + [I]), "prgReset": (L, [L, I]), "alarmRead": (L, [L, P32, P32, P32, I]),
    "getIBit": (L, [L, L, P32, I]), "getOBit": (L, [L, L, P32, I]), "getCBit": (L, [L, L, P32, I]),
    "getSBit": (L, [L, L, P32, I]), "getABit": (L, [L, L, P32, I]),
    "setPlcOBit": (L, [L] * 3 + [I]), "setCncOBit": (L, [L] * 4 + [I]), "setCBit": (L, [L] * 3 + [I]),
    "setSBit": (L, [L] * 3 + [I]), "setABit": (L, [L] * 3 + [I]),
    "getIbits": (L, [L, P32, L, P32, P32, I]), "setPlcObits": (L, [L, P32, P32, L, I]),
    "setCncObits": (L, [L, P32, P32, L, L, I]),
    "getAxisMotionStatus": (L, [L, L, P32, I]), "getAxesMotionStatus": (L, [L, L, L, P32, P32, I]),
    "servoOnAxisSet": (L, [L] * 2 + [I]), "servoOnAxesSet": (L, [L] * 4 + [I]),
    "servoOnAxisGet": (L, [L, P32, I]), "servoOnAxesGet": (L, [L, L, P32, P32, I]),
    "getAxisCoord": (L, [L] * 3 + [P32, I]), "getAxesCoord": (L, [L] * 5 + [P32, I]),
    "CheckTcpWdt": (L, [I]), "SetCncStaticIp": (L, [L] * 6 + [I]), "udpSetCncIp": (L, [S, I]),
    "ftpUploadFile": (L, [L, L, S, S, I]), "ftpUploadFileDes": (L, [S, S, S, I]),
    "ftpUpdateSystem": (L, [S, S, I]), "ftpMkdir": (L, [S, S, I]),
    "getFtpUploadFileProgress": (ctypes.c_double, [I]),
}


def load_library():
    """liblinkpump.so with every function's signature set."""
    lib = ctypes.CDLL(LIB)
    for name, (res, args) in SIGNATURES.items():
        fn = getattr(lib, name)
        fn.restype = res
        fn.argtypes = args
    return lib


def wait_for(predicate, timeout=10.0):
    """Polls until predicate() holds or the time is up; its last answer."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.01)
    return predicate()


class SimTestCase(unittest.TestCase):
    """The library and the simulator on the test's address."""

    @classmethod
    def setUpClass(cls):
        os.chdir(os.environ["CNC_TEST_SCRATCH"])
        cls.host = os.environ["CNC_TEST_HOST"]
        cls.sim = Sim(cls.host)
        cls.sim.start()
        cls.lib = load_library()

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()


class TestLinkpumpExports(SimTestCase):

    def test_exported_names_under_the_version_node(self):
        out = subprocess.run(["nm", "-D", "--defined-only", LIB], capture_output=True, text=True, check=True).stdout
        names = {}
        for line in out.split():
            if "@" in line:
                name, node = line.split("@", 1)
                names[name] = node.lstrip("@")
        self.assertEqual(len(SIGNATURES), 99)
        self.assertEqual(set(names), set(SIGNATURES))
        self.assertEqual(set(names.values()), {"LINKPUMP_1.0"})

    def test_common_functions_over_the_older_revision(self):
        # Built beside the tests: the scratch folder is emptied before each run.
        path = os.path.join(os.environ["CNC_PROGRAM_DIR"], "..", "tests", "linkpump", "liblinkpump_check_old.so")
        out = subprocess.run(["nm", "-D", "--defined-only", path], capture_output=True, text=True, check=True).stdout
        names = {line.split("@@")[0] for line in out.split() if "@@CHECK_1.0" in line}
        self.assertEqual(names, set(TARGET_FUNCTIONS) | BUFFER_FUNCTIONS)
        old = ctypes.CDLL(path)
        old.readVars.argtypes = SIGNATURES["readVars"][1]
        old.addTargetCnc.argtypes = SIGNATURES["addTargetCnc"][1]
        old.addTargetCnc.restype = ctypes.c_bool
        old.connect.argtypes = [I]
        old.connect.restype = ctypes.c_bool
        old.removeTargetCnc.argtypes = [I]
        old.removeTargetCnc.restype = ctypes.c_bool
        values = arr(0)
        self.assertEqual(old.readVars(arr(20000), 1, values, 1), 1)
        self.assertTrue(old.addTargetCnc(1, 1, self.host.encode(), 0))
        self.assertTrue(old.connect(1))
        self.sim.control(cmd="set", vars={"20005": 12})
        self.assertEqual(old.readVars(arr(20005), 1, values, 1), 0)
        self.assertEqual(values[0], 12)
        self.assertTrue(old.removeTargetCnc(1))

    def test_absent_ids_and_channel_range(self):
        lib = self.lib
        values = arr(7)
        self.assertEqual(lib.readVars(arr(20000), 1, values, 99), 1)
        self.assertEqual(values[0], 7)
        self.assertFalse(lib.connect(99))
        self.assertFalse(lib.disconnect(99))
        self.assertFalse(lib.removeTargetCnc(99))
        self.assertIsNone(lib.getRuningPrg(b"\x01", 99))
        self.assertIsNone(lib.getCncCurrentError(0, 99))
        self.assertEqual(lib.setErrCallbackFunc(CB(lambda *a: None), 99), 0)
        self.assertEqual(lib.getErrorDeb(0, 99), 1)
        self.assertTrue(lib.addTargetCnc(5, 0, self.host.encode(), 0))
        self.assertFalse(lib.addTargetCnc(5, 3, b"1.2.3.4", 0))
        try:
            self.assertTrue(lib.connect(5))
            self.sim.control(cmd="clear_received")
            for channel in (0, 2):  # one channel only: 0 and dncChCount + 1
                self.assertEqual(lib.jogMotionV_Run(channel, 1, 2, 3, 4, 5), 1)
                self.assertEqual(lib.fileEnd(channel, 5), 1)
            self.assertEqual(self.sim.received(), [])
            # reset leaves the channel to the method (1 to 99).
            self.assertEqual(lib.reset(5, 5), 0)
        finally:
            self.assertTrue(lib.removeTargetCnc(5))
        self.assertFalse(lib.removeTargetCnc(5))

    def test_channel_count_within_what_the_protocol_addresses(self):
        lib = self.lib
        # Channels are numbered 1 to 99 on the wire.
        for channels in (100, 1 << 20):
            self.assertFalse(lib.addTargetCnc(7, channels, self.host.encode(), 0))
        self.assertFalse(lib.removeTargetCnc(7))
        self.assertTrue(lib.addTargetCnc(7, 99, self.host.encode(), 0))
        try:
            self.assertTrue(lib.connect(7))
            self.sim.control(cmd="clear_received")
            self.assertEqual(lib.fileEnd(100, 7), 1)
            self.assertEqual(self.sim.received(), [])
            self.assertEqual(lib.reset(99, 7), 0)
        finally:
            self.assertTrue(lib.removeTargetCnc(7))

    def test_asynchronous_mask(self):
        lib = self.lib
        self.sim.control(cmd="set", vars={"30000": 5})
        self.assertTrue(lib.addTargetCnc(6, 3, self.host.encode(), 11))
        try:
            self.assertTrue(lib.connect(6))
            value = arr(-1)
            # Main client asynchronous: answered from the cache, nothing read yet.
            self.assertEqual(lib.readVars(arr(30000), 1, value, 6), 0)
            self.assertEqual(value[0], 0)
            self.assertEqual(lib.registerVars(arr(30000), 1, 6), 0)
            deadline = time.time() + 5
            while value[0] != 5 and time.time() < deadline:
                lib.readVars(arr(30000), 1, value, 6)
                time.sleep(0.02)
            self.assertEqual(value[0], 5)
            # Channels 1 and 3 asynchronous (out-values not yet answered), 2 blocking.
            outs = {}
            for channel in (1, 2, 3):
                out = arr(-1)
                self.assertEqual(lib.homeAxisIsEnd(channel, 1, out, 6), 0)
                outs[channel] = out[0]
            self.assertEqual(outs[2], 11)
            self.assertNotEqual(outs[1], 11)
            self.assertNotEqual(outs[3], 11)
            self.assertTrue(lib.getTcpConnectFlag(6))
            self.assertTrue(lib.disconnect(6))
        finally:
            self.assertTrue(lib.removeTargetCnc(6))

    def test_families_and_backup_sequence(self):
        lib = self.lib
        reports = []
        callback = CB(lambda cmd, state, detail: reports.append((cmd, state, detail)))
        lib.removeTargetCnc(1)
        self.assertTrue(lib.addTargetCnc(1, 1, self.host.encode(), 0))
        try:
            self.assertEqual(lib.setErrCallbackFunc(callback, 1), 1)
            self.assertTrue(lib.connect(1))
            self.assertEqual(lib.writeVars(arr(20000, 20001), 2, arr(4, -9), 1), 0)
            values = arr(0, 0)
            self.assertEqual(lib.readVars(arr(20000, 20001), 2, values, 1), 0)
            self.assertEqual(list(values), [4, -9])
            self.sim.control(cmd="set", vars={"1032048": 4})
            bits = arr(0, 0)
            self.assertEqual(lib.readBits(1, 0, arr(2, 3), 2, bits, 1), 0)
            self.assertEqual(list(bits), [1, 0])
            self.assertEqual(lib.registerBits(1, 0, arr(2), 1, 1), 6)  # blocking main client

            program = b"O1\nG0X1\nM30\n" * 60
            self.assertEqual(lib.uploadFile(1, 1, b"DNC", program, 1), 0)
            self.assertEqual(self.sim.control(cmd="dnc")["text"].encode("latin-1"), program)
            self.assertEqual(lib.uploadFile(2, 1, b"../O1", program, 1), 1)
            self.assertEqual(lib.writeCncFile(1, "O9".encode(), b"G1 X2", 1), 0)
            self.assertEqual(self.sim.control(cmd="file", path="O9")["text"], "G1 X2")
            out = ctypes.create_string_buffer(4096)
            self.assertEqual(lib.getCncFileInf(1, 1, b"a/b", out, 1), 1)
            self.sim.control(cmd="file", path="O77", text="G0")
            self.assertEqual(lib.cycStart(2, b"O77", 1), 0)
            self.assertEqual(lib.getRuningPrg(b"\x02", 1), b"O77")
            self.assertEqual(lib.reset(2, 1), 0)
            self.assertEqual(lib.getCncCurrentError(95, 1), b"9Channel selection error")

            o1, o2 = arr(0), arr(0)
            self.assertEqual(lib.homeAxesIsEnd(1, 2, 3, o1, o2, 1), 0)
            self.assertEqual((o1[0], o2[0]), (22, 11))
            self.sim.control(cmd="clear_received")
            self.assertEqual(lib.getIBit(1, 5, o1, 1), 0)
            self.assertEqual(lib.getABit(1, 5, o1, 1), 0)
            i_bit, a_bit = self.sim.received()
            self.assertEqual(i_bit[:2], b"u\x01")
            self.assertEqual(i_bit[6:10], (0).to_bytes(4, "little"))
            self.assertEqual(a_bit[6:10], (4).to_bytes(4, "little"))
            self.assertEqual(lib.setCncOBit(1, 5, 1, 7, 1), 0)
            self.assertEqual(self.sim.received()[-1][-4:], (7).to_bytes(4, "little"))
            coords = arr(-1, -1, -1, -1, -1, -1)
            self.assertEqual(lib.getAxesCoord(1, 2, 3, 4, 6, coords, 1), 0)
            self.assertEqual(list(coords), [100, 200, 300, 400, -1, -1])
            self.assertEqual(lib.jogMotionV_Run(1, 2, 5000, 1, 0, 1), 0)
            self.assertEqual(lib.CheckTcpWdt(1), 0)

            self.sim.control(cmd="fault", kind="error", code=0xC4)
            self.assertEqual(lib.writeVars(arr(20000), 1, arr(1), 1), 111)
            self.sim.control(cmd="clear_faults")
            self.assertIn((6, 1, b"parameters error."), reports)
            self.assertTrue(lib.disconnect(1))
        finally:
            self.assertTrue(lib.removeTargetCnc(1))


if __name__ == "__main__":
    unittest.main()
