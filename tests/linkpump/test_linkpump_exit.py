"""A script that ends while the library has reports for its callback ends
with its own exit code. Its interpreter, shutting down, ends every other
thread that asks for its lock and is then gone: no callback may be called
into it once it is going away, whatever the library's threads are doing
(a blocking write waiting for its reply, a reply that never comes, a slow
callback). Short runs of each pattern side by side, each required to exit
with the code the script gave."""

import concurrent.futures
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_linkpump_exports import SimTestCase  # noqa: E402

# Runs of each pattern; LINKPUMP_EXIT_RUNS gives more for a measurement by
# hand. A late refusal at exit killed most runs before callbacks were ended
# at unload; the other patterns, rarer, guard that mend.
RUNS = int(os.environ.get("LINKPUMP_EXIT_RUNS", "12"))
LATE_REFUSAL_RUNS = int(os.environ.get("LINKPUMP_EXIT_RUNS", "24"))
SIDE_BY_SIDE = 4

# Writers make requests until the script ends; every request is refused (or
# never answered), so reports reach the callback from the writers releasing
# the client (blocking mode) or from the client's worker (asynchronous).
# Requests to be answered late or never are cycle starts, so that the
# connection's own write is answered at once.
SCRIPT = r"""
import os, sys, threading, time
sys.path.insert(0, %(here)r)
from test_linkpump_exports import load_library
from commonexports import CB, arr
lib = load_library()
reports = [0]
def report(cmd, state, detail):
    reports[0] += 1
    if %(slow)r:
        time.sleep(%(slow)r)
callback = CB(report)
assert lib.addTargetCnc(1, 1, %(host)r, %(mask)d) and lib.setErrCallbackFunc(callback, 1) == 1 and lib.connect(1)
started = threading.Event()
def write(addr):
    while True:
        started.set()
        %(request)s
        time.sleep(0.001)
for addr in range(20060, 20060 + %(writers)d):
    threading.Thread(target=write, args=(addr,), daemon=True).start()
started.wait()
deadline = time.time() + %(writing)r
while time.time() < deadline or (%(first_report)r and reports[0] == 0):
    time.sleep(0.01)
%(exit)s(%(code)d)
"""

# name: (simulator faults on writes, script parameters). "first_report":
# the script ends only after a report came; otherwise after `writing`
# seconds, while its writes wait for their replies.
WRITE = "lib.writeVars(arr(addr), 1, arr(1), 1)"
START = "lib.cycStart(1, b'O1', 1)"
REFUSED = [dict(kind="error", request=0x44, code=0xC4)]
# A cycle start refused: a program runs.
START_REFUSED = dict(kind="reply", request=0x66, hex="66040102")
PATTERNS = {
    "a blocking request waits for its late refusal": (
        [START_REFUSED, dict(kind="delay", request=0x66, ms=500)],
        dict(mask=0, request=START, writers=1, writing=0.1, first_report=False, slow=0, exit="sys.exit", code=3,
             runs=LATE_REFUSAL_RUNS)),
    "an asynchronous request's reply never comes": (
        [dict(kind="drop", request=0x66)],
        dict(mask=1, request=START, writers=1, writing=0.1, first_report=False, slow=0, exit="sys.exit", code=4)),
    "refused writes in blocking mode": (
        REFUSED, dict(mask=0, request=WRITE, writers=2, writing=0.1, first_report=True, slow=0, exit="sys.exit",
                      code=0)),
    "refused writes, asynchronous": (
        REFUSED, dict(mask=1, request=WRITE, writers=2, writing=0.1, first_report=True, slow=0, exit="sys.exit",
                      code=0)),
    "refused writes to a slow callback": (
        REFUSED, dict(mask=1, request=WRITE, writers=2, writing=0.1, first_report=True, slow=0.002,
                      exit="sys.exit", code=6)),
    "refused writes, os._exit": (
        REFUSED, dict(mask=1, request=WRITE, writers=2, writing=0.1, first_report=True, slow=0, exit="os._exit",
                      code=7)),
}


class TestLinkpumpExit(SimTestCase):
    def run_pattern(self, faults, params):
        self.sim.control(cmd="clear_faults")
        for fault in faults:
            self.sim.control(cmd="fault", **fault)
        script = SCRIPT % dict(params, here=os.path.dirname(os.path.abspath(__file__)), host=self.host.encode())

        def run(_):
            done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
            return done.returncode, done.stderr.strip().splitlines()[-3:]

        with concurrent.futures.ThreadPoolExecutor(SIDE_BY_SIDE) as pool:
            outcomes = list(pool.map(run, range(params.get("runs", RUNS))))
        return [o for o in outcomes if o[0] != params["code"]]

    def test_every_run_exits_with_its_code(self):
        failures = []
        for name, (faults, params) in PATTERNS.items():
            failed = self.run_pattern(faults, params)
            if failed:
                failures.append("%s: %d of %d runs did not exit with %d; the first: exit %d, %s"
                                % (name, len(failed), params.get("runs", RUNS), params["code"], failed[0][0],
                                   failed[0][1]))
        self.sim.control(cmd="clear_faults")
        self.assertFalse(failures, "\n".join(failures))


if __name__ == "__main__":
    unittest.main()
