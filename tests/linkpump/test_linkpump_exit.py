"""Every host of the library exits, or unloads it, with its own exit code.
A script that ends while the library has reports for its callback: its
interpreter, shutting down, ends every other thread that asks for its lock
and is then gone, so no callback may be called into it once it is going
away, whatever the library's threads are doing (a blocking write waiting
for its reply, a reply that never comes, a slow callback). A C program that
embeds an interpreter: its own callback gets every report, before and after
the interpreter ran. A C++ program whose object, destroyed after main
returned, still calls the library; one that returns from main while other
threads make requests; a C program that unloads the library; a script whose
standard error is a pipe nobody reads while its text steps are refused. A
script, a C++ program and a C program that unloads the library while a
thread feeds a DNC text the controller has no room for (its memory full,
nothing running), or whose object destroyed after main disconnects or
removes that target meanwhile; an error callback that ends the process on
the library's own thread; a C program that unloads the library with the debug flags on
and loads another Qt library, or unloads it before another whose debug
flags are on too; one upload made by a C program's pool of
three threads.
Short runs of each pattern side by side, each required to exit with the code
it gave; the host programs are built against the library under test."""

import concurrent.futures
import fcntl
import os
import subprocess
import sys
import sysconfig
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from test_linkpump_exports import LIB, SimTestCase  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
# Runs of each pattern; LINKPUMP_EXIT_RUNS gives more for a measurement by
# hand. A late refusal at exit killed most runs before callbacks were ended
# at unload; the other patterns, rarer, guard that mend.
RUNS = int(os.environ.get("LINKPUMP_EXIT_RUNS", "12"))
LATE_REFUSAL_RUNS = int(os.environ.get("LINKPUMP_EXIT_RUNS", "24"))
SIDE_BY_SIDE = 4
# The simulator's DNC memory as it starts.
DNC_CAPACITY = 65536
# A run that has not ended by then is taken as blocked.
RUN_LIMIT_S = 120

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
# A script that makes text steps the library refuses (no file information
# was announced), with its standard error a pipe that nobody reads.
REFUSALS_SCRIPT = r"""
import os, sys
sys.path.insert(0, %(here)r)
from test_linkpump_exports import load_library
lib = load_library()
assert lib.addTargetCnc(1, 1, %(host)r, 0) and lib.connect(1)
for _ in range(%(refusals)d):
    assert lib.overwrite(b"G0\n", 1, 1) == 1
sys.exit(%(code)d)
"""
# A script whose thread feeds a DNC text of 20,004 bytes while the
# controller's memory takes 1,000 and nothing runs, so the text waits for
# room; the script then ends as its row says.
FEED_SCRIPT = r"""
import os, signal, sys, threading, time
sys.path.insert(0, %(here)r)
from test_linkpump_exports import load_library
lib = load_library()
assert lib.addTargetCnc(1, 1, %(host)r, 0) and lib.connect(1)
fed = threading.Event()
def feed():
    assert lib.setTransFileType(1, 1, b"DNC", 1) == 0
    fed.set()
    lib.overwrite(b"G1 X1\n" * 3334, 1, 1)
threading.Thread(target=feed, daemon=True).start()
fed.wait()
time.sleep(0.5)
%(end)s
"""
FULL_MEMORY = [dict(cmd="dnc_capacity", value=1000)]
# A run waiting for room that has not ended by then is taken as blocked.
FEED_LIMIT_S = 30
# The pipe's room, as Linux gives it by default: the lines the library
# writes for every call whatever the debug flags (addTargetCnc, connect,
# overwrite) fit for 500 refused steps.
UNREAD_PIPE_BYTES = 65536

# The sources of the host programs, and how each is built against the
# library under test (its own symbols left to the program that loads it, as
# a sanitized library needs).
HOSTS = {
    "exithost": ["c++", "-std=c++17", "-pthread", "exithost.cpp"],
    "unloadhost": ["cc", "unloadhost.c", "-ldl", "-pthread"],
    "embedhost": ["cc", "embedhost.c", "-ldl"],
}
LINKED = ["exithost", "embedhost"]
# Another Qt library of the build, which makes targets of its own.
OTHER_QT_LIBRARY = os.path.join(os.path.dirname(LIB), "..", "tests", "linkpump", "liblinkpump_check_old.so")
# The shared Python library the test's own interpreter comes with.
LIBPYTHON = os.path.join(sysconfig.get_config_var("LIBDIR") or "", sysconfig.get_config_var("INSTSONAME") or "")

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
    # 500 refusals in a row: before, each refusal wrote its reason to
    # standard error under the client's lock, and the pipe was full at about
    # the 190th. Every run blocked: one run.
    "refused text steps, standard error unread": (
        [], dict(script=REFUSALS_SCRIPT, refusals=500, code=8, runs=1, unread=True)),
    # Every run of these crashed at exit (the library's table and its lock
    # were gone before the object): one run each.
    "an object destroyed after main disconnects, blocking": (
        [], dict(host=["exithost", "static-disconnect", "{host}", "0"], code=9, runs=1)),
    "an object destroyed after main disconnects, asynchronous": (
        [], dict(host=["exithost", "static-disconnect", "{host}", "1"], code=10, runs=1)),
    "an object destroyed after main removes its targets": (
        [], dict(host=["exithost", "static-remove", "{host}", "1"], code=11, runs=1)),
    # Four of five runs crashed (the table was freed while the writers looked
    # targets up): six runs miss it once in 10000.
    "main returns while other threads write, asynchronous": (
        [], dict(host=["exithost", "writers", "{host}", "1"], code=12, runs=6)),
    # Unloading the library took Qt's code away from a client's thread that
    # was still ending: 3 to 6 in 100 cycles crashed, about three runs of 20
    # cycles in four; six runs miss it once in 1000. A silent controller
    # keeps the threads in their reply waits: two slow runs (about one in ten
    # crashed) show that the unload ends them too.
    "unloaded after asynchronous targets were used": (
        [], dict(host=["unloadhost", "{lib}", "{host}", "20", "write"], code=13, runs=6)),
    "unloaded after asynchronous targets were used, a silent controller": (
        [dict(kind="stall")], dict(host=["unloadhost", "{lib}", "{host}", "2", "write"], code=14, runs=2)),
    # Every run crashed: the thread freeing a target removed from inside a
    # callback still ran. One run.
    "unloaded after a callback removed its target": (
        [START_REFUSED], dict(host=["unloadhost", "{lib}", "{host}", "3", "remove-in-callback"], code=17, runs=1)),
    # Every run: the program's own callback got none of the three reports
    # once the interpreter was finalized (and before the interpreter check,
    # the script's callback was called after it). One run each.
    "a program embedding Python sets its callback before the interpreter runs": (
        [START_REFUSED], dict(host=["embedhost", "{python}", "{lib}", "{host}", "before"], code=15, runs=1,
                              prints="reports 3")),
    "a program embedding Python sets its callback after the interpreter ran": (
        [START_REFUSED], dict(host=["embedhost", "{python}", "{lib}", "{host}", "after"], code=16, runs=1,
                              prints="reports 3")),
    # A feed waiting for room held every exit and unload: the library's
    # end waited for the call in progress, and it for room. One run each.
    "a feed waiting for room, sys.exit": (
        FULL_MEMORY, dict(script=FEED_SCRIPT, end="sys.exit(18)", code=18, runs=1, limit=FEED_LIMIT_S)),
    "a feed waiting for room, Ctrl-C": (
        FULL_MEMORY, dict(script=FEED_SCRIPT, end="os.kill(os.getpid(), signal.SIGINT); time.sleep(60)",
                          code=-2, runs=1, limit=FEED_LIMIT_S)),
    "a feed waiting for room, the script ends": (
        FULL_MEMORY, dict(script=FEED_SCRIPT, end="", code=0, runs=1, limit=FEED_LIMIT_S)),
    "a feed waiting for room, main returns": (
        FULL_MEMORY, dict(host=["exithost", "feed", "{host}", "0"], code=19, runs=1, limit=FEED_LIMIT_S)),
    # Every run crashed (e83a7c3) or hung (the removal and the disconnect
    # waited for the call in progress, and it for room). One run each.
    "a feed waiting for room, an object destroyed after main disconnects": (
        FULL_MEMORY, dict(host=["exithost", "feed-static-disconnect", "{host}", "0"], code=26, runs=1,
                          limit=FEED_LIMIT_S)),
    "a feed waiting for room, an object destroyed after main removes its targets": (
        FULL_MEMORY, dict(host=["exithost", "feed-static-remove", "{host}", "0"], code=27, runs=1,
                          limit=FEED_LIMIT_S)),
    "a feed waiting for room, unloaded": (
        FULL_MEMORY, dict(host=["unloadhost", "{lib}", "{host}", "2", "feed"], code=20, runs=1,
                          limit=FEED_LIMIT_S)),
    # Every run aborted: the process's end freed the thread it ran on.
    "the error callback ends the process on the library's thread": (
        [START_REFUSED], dict(host=["exithost", "exit-in-callback", "{host}", "1"], code=21, runs=1)),
    # Every run crashed at the first debug line after the unload: Qt's
    # message handler still pointed into the unloaded library.
    "unloaded with the debug flags on, another Qt library loaded, loaded again": (
        [], dict(host=["unloadhost", "{lib}", "{host}", "2", "debug", "{other}"], code=22, runs=1)),
    "unloaded with the debug flags on, another Qt library writes": (
        [], dict(host=["unloadhost", "{lib}", "{host}", "2", "debug-other", "{other}"], code=24, runs=1)),
    # Every run crashed at the other library's first debug line once it was
    # loaded again: unloaded last, it had put back this library's handler,
    # which it had replaced.
    "unloaded with the debug flags on, another Qt library's on too and unloaded after it, loaded again": (
        [], dict(host=["unloadhost", "{lib}", "{host}", "2", "debug-both", "{other}"], code=25, runs=1)),
    # Every upload: the text and the file end were refused (1), the
    # transfer being the first thread's.
    "one upload by a pool of three threads": (
        [], dict(host=["unloadhost", "{lib}", "{host}", "3", "pool-upload"], code=23, runs=1,
                 prints="steps 0 0 0\n" * 3, stores=("O77", "O77 N1 G1 X1\nO77 N2 G1 X2\nM30\n"))),
}


class TestLinkpumpExit(SimTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.hosts = tempfile.mkdtemp(prefix="hosts-", dir=os.getcwd())
        library = os.path.dirname(LIB)
        linked = ["-L" + library, "-l:liblinkpump.so", "-Wl,-rpath," + library, "-Wl,--allow-shlib-undefined"]

        def build(name):
            compiler, *options = HOSTS[name]
            command = [compiler, "-O1", "-o", os.path.join(cls.hosts, name)]
            command += [os.path.join(HERE, o) if o.endswith((".c", ".cpp")) else o for o in options]
            return subprocess.run(command + (linked if name in LINKED else []), capture_output=True, text=True)

        with concurrent.futures.ThreadPoolExecutor(len(HOSTS)) as pool:
            for done in pool.map(build, HOSTS):
                if done.returncode != 0:
                    raise RuntimeError("a host program did not build: " + done.stderr)

    def command(self, params):
        if "host" not in params:
            script = params.get("script", SCRIPT) % dict(params, here=HERE, host=self.host.encode())
            return [sys.executable, "-c", script]
        name, *args = params["host"]
        values = dict(host=self.host, lib=LIB, python=LIBPYTHON, other=OTHER_QT_LIBRARY)
        return [os.path.join(self.hosts, name)] + [a.format(**values) for a in args] + [str(params["code"])]

    def run_once(self, command, params):
        """The run's exit code (None when it did not end) and what it said."""
        # An embedded interpreter finds its library where the test's own does.
        env = dict(os.environ, PYTHONHOME=sys.base_prefix) if "host" in params else None
        if not params.get("unread"):
            try:
                done = subprocess.run(command, capture_output=True, text=True,
                                      timeout=params.get("limit", RUN_LIMIT_S), env=env)
            except subprocess.TimeoutExpired:
                return None, ["did not end"]
            if params.get("prints") and params["prints"] not in done.stdout:
                return "printed " + done.stdout.strip(), []
            return done.returncode, done.stderr.strip().splitlines()[-3:]
        with subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env) as run:
            fcntl.fcntl(run.stderr, fcntl.F_SETPIPE_SZ, UNREAD_PIPE_BYTES)
            try:
                return run.wait(RUN_LIMIT_S), []
            except subprocess.TimeoutExpired:
                run.kill()
                return None, ["blocked, its standard error unread"]

    def run_pattern(self, faults, params):
        self.sim.control(cmd="clear_faults")
        for fault in faults:
            self.sim.control(**fault) if "cmd" in fault else self.sim.control(cmd="fault", **fault)
        if params.get("stores"):
            self.sim.control(cmd="file", path=params["stores"][0], text="stale")
        command = self.command(params)
        try:
            with concurrent.futures.ThreadPoolExecutor(SIDE_BY_SIDE) as pool:
                outcomes = list(pool.map(lambda _: self.run_once(command, params),
                                         range(params.get("runs", RUNS))))
        finally:
            self.sim.control(cmd="dnc_capacity", value=DNC_CAPACITY)
        failed = [o for o in outcomes if o[0] != params["code"]]
        if params.get("stores") and not failed:
            name, text = params["stores"]
            stored = self.sim.control(cmd="file", path=name)["text"]
            if stored != text:
                failed.append(("stored %d bytes of %d" % (len(stored), len(text)), []))
        return failed

    def test_every_run_exits_with_its_code(self):
        for name, (faults, params) in PATTERNS.items():
            with self.subTest(name):
                if "{python}" in params.get("host", []) and not os.path.exists(LIBPYTHON):
                    self.skipTest("no shared Python library at " + LIBPYTHON)
                failed = self.run_pattern(faults, params)
                if failed:
                    self.fail("%d of %d runs did not exit with %d; the first: exit %s, %s"
                              % (len(failed), params.get("runs", RUNS), params["code"], failed[0][0], failed[0][1]))
        self.sim.control(cmd="clear_faults")


if __name__ == "__main__":
    unittest.main()
