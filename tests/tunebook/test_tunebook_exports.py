"""libtunebook.so through ctypes against the simulator: exactly the common
plain functions and the window class under TUNEBOOK_1.0, each function
bound, and a target read over the older client revision."""

import ctypes
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "wirespeak"))
from simfixture import Sim  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "linkpump"))
from commonexports import BUFFER_FUNCTIONS, TARGET_FUNCTIONS, arr  # noqa: E402

LIB = os.path.join(os.environ["CNC_PROGRAM_DIR"], "libtunebook.so")
WINDOW_CLASS = ("Tunebook::", "typeinfo for Tunebook", "typeinfo name for Tunebook", "vtable for Tunebook")


def exported():
    """(name, demangled name, version node) of every defined dynamic symbol."""
    raw = subprocess.run(["nm", "-D", "--defined-only", LIB], capture_output=True, text=True, check=True).stdout
    nice = subprocess.run(["nm", "-D", "-C", "--defined-only", LIB], capture_output=True, text=True,
                          check=True).stdout
    result = []
    for plain, demangled in zip(raw.splitlines(), nice.splitlines()):
        name = plain.split(None, 2)[2]
        pretty = demangled.split(None, 2)[2]
        if "@" not in name:
            continue
        symbol, node = name.split("@", 1)
        result.append((symbol, pretty.split("@")[0], node.lstrip("@")))
    return result


class TestTunebookExports(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.chdir(os.environ["CNC_TEST_SCRATCH"])
        cls.host = os.environ["CNC_TEST_HOST"]
        cls.sim = Sim(cls.host)
        cls.sim.start()
        cls.lib = ctypes.CDLL(LIB)
        for name, (res, args) in TARGET_FUNCTIONS.items():
            fn = getattr(cls.lib, name)
            fn.restype = res
            fn.argtypes = args

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def test_exactly_the_common_functions_and_the_window_class(self):
        symbols = exported()
        self.assertEqual({node for _, _, node in symbols}, {"TUNEBOOK_1.0"})
        plain = {name for name, pretty, _ in symbols if name == pretty and name != "TUNEBOOK_1.0"}
        # The buffer functions come with the remote DNC buffer, all seven or none.
        self.assertIn(plain & BUFFER_FUNCTIONS, (set(), BUFFER_FUNCTIONS))
        self.assertEqual(plain - BUFFER_FUNCTIONS, set(TARGET_FUNCTIONS))
        cpp = [pretty for name, pretty, _ in symbols if name != pretty]
        self.assertTrue(cpp)
        for pretty in cpp:
            self.assertTrue(pretty.startswith(WINDOW_CLASS), pretty)
        for member in ("Tunebook::Tunebook(QWidget*)", "Tunebook::setUpdataStart(bool)"):
            self.assertIn(member, cpp)
        self.assertFalse([p for p in cpp if "splitForm" in p or "newPanel" in p])

    def test_every_function_binds(self):
        for name in list(TARGET_FUNCTIONS) + sorted(BUFFER_FUNCTIONS & {n for n, _, _ in exported()}):
            self.assertTrue(getattr(self.lib, name), name)

    def test_a_target_over_the_older_revision(self):
        lib = self.lib
        values = arr(7)
        self.assertEqual(lib.readVars(arr(1000012), 1, values, 3), 1)
        self.assertFalse(lib.connect(3))
        self.assertTrue(lib.addTargetCnc(3, 1, self.host.encode(), 0))
        try:
            self.assertTrue(lib.connect(3))
            self.assertTrue(lib.getTcpConnectFlag(3))
            self.assertEqual(lib.writeVars(arr(1000012, 1000013), 2, arr(41, -1), 3), 0)
            self.assertEqual(self.sim.control(cmd="get", addr=1000012)["value"], 41)
            values = arr(0, 0)
            self.assertEqual(lib.readVars(arr(1000012, 1000013), 2, values, 3), 0)
            self.assertEqual(list(values), [41, -1])
            self.assertTrue(lib.disconnect(3))
        finally:
            self.assertTrue(lib.removeTargetCnc(3))


if __name__ == "__main__":
    unittest.main()
