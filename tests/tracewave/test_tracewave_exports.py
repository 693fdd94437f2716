"""libtracewave.so through ctypes: the plain functions under TRACEWAVE_1.0
bind and reach the simulator over the library's own link client; nothing
else leaves the library but the window class."""

import ctypes
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "wirespeak"))
from simfixture import Sim  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "linkpump"))
from commonexports import BUFFER_FUNCTIONS, TARGET_FUNCTIONS, arr  # noqa: E402

LIB = os.path.join(os.environ["CNC_PROGRAM_DIR"], "libtracewave.so")



def exported():
    out = subprocess.run(["nm", "-D", "--defined-only", LIB], capture_output=True, text=True, check=True).stdout
    names = {}
    for line in out.splitlines():
        symbol = line.split()[-1]
        if "@" in symbol:
            name, node = symbol.split("@", 1)
            names[name] = node.lstrip("@")
    return names


class TestTracewaveExports(unittest.TestCase):
    def test_names_under_the_version_node(self):
        names = exported()
        self.assertEqual(set(names.values()), {"TRACEWAVE_1.0"})
        plain = {n for n in names if not n.startswith("_Z") and n != "TRACEWAVE_1.0"}
        self.assertTrue(set(TARGET_FUNCTIONS) <= plain, set(TARGET_FUNCTIONS) - plain)
        self.assertTrue(plain <= set(TARGET_FUNCTIONS) | BUFFER_FUNCTIONS, plain - set(TARGET_FUNCTIONS))
        if not BUFFER_FUNCTIONS <= plain:
            print("remote DNC buffer functions not in the shared targets source yet:",
                  sorted(BUFFER_FUNCTIONS - plain))
        # Every C++ symbol is a member, the vtable or the type information of
        # the window class.
        others = [n for n in names if n.startswith("_Z") and "9Tracewave" not in n]
        self.assertEqual(others, [])

    def test_functions_bind_and_reach_the_controller(self):
        lib = ctypes.CDLL(LIB)
        for name, (res, args) in TARGET_FUNCTIONS.items():
            fn = getattr(lib, name)
            fn.restype = res
            fn.argtypes = args
        for name in BUFFER_FUNCTIONS & set(exported()):
            getattr(lib, name)
        values = arr(0)
        self.assertEqual(lib.readVars(arr(20000), 1, values, 7), 1)
        self.assertFalse(lib.connect(7))
        os.chdir(os.environ["CNC_TEST_SCRATCH"])
        host = os.environ["CNC_TEST_HOST"]
        sim = Sim(host)
        sim.start()
        try:
            sim.control(cmd="set", vars={"20005": 4711})
            self.assertTrue(lib.addTargetCnc(7, 1, host.encode(), 0))
            self.assertTrue(lib.connect(7))
            self.assertEqual(lib.readVars(arr(20005), 1, values, 7), 0)
            self.assertEqual(values[0], 4711)
            self.assertEqual(lib.writeVars(arr(20006), 1, arr(-5), 7), 0)
            self.assertEqual(sim.control(cmd="get", addr=20006)["value"], -5)
            self.assertTrue(lib.disconnect(7))
            self.assertTrue(lib.removeTargetCnc(7))
        finally:
            sim.stop()


if __name__ == "__main__":
    unittest.main()
