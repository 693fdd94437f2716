"""A script that ends normally while the library hands reports to its
callback exits with 0. Its interpreter, shutting down, ends every other
thread that asks for its lock, a thread in the callback too: that thread's
end must pass through the library without aborting the process. Short runs
side by side, each required to exit 0."""

import concurrent.futures
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_linkpump_exports import SimTestCase  # noqa: E402

RUNS = 100
SIDE_BY_SIDE = 4
# Seconds of refused writes before the script ends.
WRITING = 0.1

# An asynchronous main client, two threads writing, every write refused: a
# report reaches the callback for each, from the client's worker or from a
# writer releasing the client.
SCRIPT = r"""
import sys, threading, time
sys.path.insert(0, %(here)r)
from test_linkpump_exports import load_library
from commonexports import CB, arr
lib = load_library()
reports = [0]
def report(cmd, state, detail):
    reports[0] += 1
callback = CB(report)
assert lib.addTargetCnc(1, 1, %(host)r, 1) and lib.setErrCallbackFunc(callback, 1) == 1 and lib.connect(1)
def write(addr):
    while True:
        lib.writeVars(arr(addr), 1, arr(1), 1)
        time.sleep(0.001)
for addr in (20060, 20061):
    threading.Thread(target=write, args=(addr,), daemon=True).start()
deadline = time.time() + %(writing)r
while time.time() < deadline or reports[0] == 0:
    time.sleep(0.01)
sys.exit(0)
"""


class TestLinkpumpExit(SimTestCase):
    def test_normal_exit_while_reports_are_delivered(self):
        self.sim.control(cmd="fault", kind="error", request=0x44, code=0xC4)
        script = SCRIPT % {"here": os.path.dirname(os.path.abspath(__file__)), "host": self.host.encode(),
                           "writing": WRITING}

        def run(_):
            done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
            return done.returncode, done.stderr.strip().splitlines()[-3:]

        with concurrent.futures.ThreadPoolExecutor(SIDE_BY_SIDE) as pool:
            outcomes = list(pool.map(run, range(RUNS)))
        failed = [o for o in outcomes if o[0] != 0]
        if failed:
            self.fail("%d of %d runs did not exit with 0; the first: exit %d, %s"
                      % (len(failed), RUNS, failed[0][0], failed[0][1]))


if __name__ == "__main__":
    unittest.main()
