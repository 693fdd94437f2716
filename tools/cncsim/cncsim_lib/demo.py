"""Live values for demonstrations: coordinates that move, a scan time and
an error record, written into the variable store ten times a second.

Channel 1 addresses (channel * 1000000 + offset); the console's default
coordinate types start at offsets 100, 200 and 300 (axes X, Y, Z, A, B, C).
"""

import math
import threading
import time

CHANNEL = 1000000
COORDINATE_STARTS = (100, 200, 300)
SCAN_TIME = 20222
KEY_CODE = 20210
STATUS_WORD = 32242
ERROR_A = (20240, 20241, 20242)
PERIOD = 0.1


class DemoValues:
    name = "demo"

    def __init__(self, ctx):
        self.ctx = ctx
        self.stop_event = threading.Event()

    def start(self):
        self.write(0.0)
        threading.Thread(target=self._run, daemon=True).start()

    def stop(self):
        self.stop_event.set()

    def _run(self):
        start = time.monotonic()
        while not self.stop_event.wait(PERIOD):
            self.write(time.monotonic() - start)

    def write(self, t):
        ctl = self.ctx.ctl
        with ctl.lock:
            for k, base in enumerate(COORDINATE_STARTS):
                for axis in range(6):
                    value = 100000 * math.sin(t / (3 + axis) + k) + 25000 * axis
                    ctl.set(CHANNEL + base + axis, int(value))
            ctl.set(CHANNEL + SCAN_TIME, 900 + int(50 * math.sin(t)))
            ctl.set(CHANNEL + STATUS_WORD, 0x10000)
            if t == 0.0:
                ctl.set(CHANNEL + KEY_CODE, 0)
                for address, value in zip(ERROR_A, (3, 12, 7)):
                    ctl.set(CHANNEL + address, value)
