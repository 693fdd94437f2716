"""The simulated controller: variables, text memories, files, clock, and
the record of request frames received.

Every service works on one Controller under its lock.
"""

import threading
import time

CHANNEL_SPAN = 1000000
MAX_ADDRESS = 16999999
MAX_OFFSET = 169999

# Wire bytes of the set-file-info kinds.
TYPE_DNC = 1
TYPE_MDI = 5
FILE_TYPES = (3, 4, 17)

DNC_NAME = b"DNC"


def valid_address(address):
    """Channel * 1000000 + offset, channels 0-16, offsets 0-169999."""
    return 0 <= address <= MAX_ADDRESS and address % CHANNEL_SPAN <= MAX_OFFSET


class DncMemory:
    """Text memory of the DNC drip-feed.

    `text` keeps the whole text of the current file; the running program
    consumes it from the front. The memory reports itself full while the
    unconsumed part is at least `capacity` bytes; a block accepted while
    there was room is always stored whole, so the fill may exceed the
    capacity by up to one block. The program runs from cycle start until a
    reset, or until the transfer has ended and its text is consumed.
    """

    def __init__(self, capacity, drain_rate):
        self.capacity = capacity
        self.drain_rate = drain_rate  # bytes per second while running; 0: by control command only
        self.text = bytearray()
        self.consumed = 0
        self.credit = 0.0
        self.last = time.monotonic()
        self.open = False
        self.ended = False
        self.running = False
        self.channel = 0
        self.name = b""

    def advance(self, now):
        if self.running and self.drain_rate > 0:
            self.credit += (now - self.last) * self.drain_rate
            whole = int(self.credit)
            self.credit -= whole
            self.consume(whole)
        self.last = now
        if self.running and self.ended and self.pending() == 0:
            self.running = False

    def consume(self, count):
        self.consumed = min(len(self.text), self.consumed + count)

    def pending(self):
        return len(self.text) - self.consumed

    def full(self):
        return self.pending() >= self.capacity

    def begin(self, channel, name):
        self.text = bytearray()
        self.consumed = 0
        self.open = True
        self.ended = False
        self.channel = channel
        self.name = name

    def reset(self):
        self.running = False
        self.open = False
        self.consumed = len(self.text)

    def describe(self):
        if self.open:
            state = "open"
        elif self.ended:
            state = "ended"
        else:
            state = "idle"
        return {
            "text": self.text.decode("latin-1"),
            "pending": self.pending(),
            "capacity": self.capacity,
            "full": self.full(),
            "state": state,
            "running": self.running,
            "channel": self.channel,
            "drain_rate": self.drain_rate,
        }


class Controller:
    def __init__(self, capacity=65536, drain_rate=0):
        self.lock = threading.RLock()
        self.started = time.monotonic()
        self.vars = {}
        self.length_high_first = False
        self.dnc = DncMemory(capacity, drain_rate)
        self.mdi = bytearray()
        self.mdi_channel = 0
        self.mdi_ended = False
        self.files = {}
        self.file_upload = None  # (name, bytearray) while a program file is loaded
        self.target = None  # "dnc", "mdi" or "file": what 'd' 2/3 write to
        self.read_file = None  # (data, position) of the file open for 'c' reads
        self.programs = {}  # channel -> name of the program it runs
        self.cnc_type = (0, 0)
        self.control_byte = 0
        self.info = {1: b"cncsim", 2: b"1.0", 3: b"", 4: b"", 0xF0: b""}
        self.received = []  # (service, frame)

    def clock_ms(self):
        return int((time.monotonic() - self.started) * 1000)

    def tick(self):
        self.dnc.advance(time.monotonic())
        if not self.dnc.running and self.programs.get(self.dnc.channel) == DNC_NAME:
            del self.programs[self.dnc.channel]

    def get(self, address):
        return self.vars.get(address, 0)

    def set(self, address, value):
        self.vars[address] = to_int32(value)

    def record(self, service, frame):
        with self.lock:
            self.received.append((service, bytes(frame)))

    def reset_channel(self, channel):
        self.programs.pop(channel, None)
        if self.dnc.channel == channel:
            self.dnc.reset()
            if self.target == "dnc":
                self.target = None


def to_int32(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value
