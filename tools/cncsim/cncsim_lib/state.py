"""The simulated controller: variables, text memories, files, clock, and
the record of request frames received.

Every service works on one Controller under its lock.
"""

import threading
import time

from .dnc import DncMemory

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


class Controller:
    def __init__(self, capacity=65536, drain_rate=0):
        self.lock = threading.RLock()
        self.started = time.monotonic()
        self.vars = {}
        self.length_high_first = False
        self.dnc = DncMemory(capacity, drain_rate, lambda channel, offset, value: self.set(channel * CHANNEL_SPAN + offset, value))
        self.mdi = bytearray()
        self.mdi_channel = 0
        self.mdi_ended = False
        self.files = {}
        self.file_upload = None  # (name, bytearray) while a program file is loaded
        self.target = None  # "dnc", "mdi" or "file": what 'd' 2/3 write to
        self.query_opens = False  # an allowed 'd' 6 opens the transfer it names
        self.read_file = None  # (data, position) of the file open for 'c' reads
        self.programs = {}  # channel -> name of the program it runs
        self.cnc_type = (0, 0)
        self.control_byte = 0
        self.info = {1: b"cncsim", 2: b"1.0", 3: b"", 4: b"", 0xF0: b""}
        self.received = []  # (service, frame, connection number or None, clock_ms)
        self.queued = {}  # service -> replies sent while a further request waited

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

    def record(self, service, frame, connection=None):
        with self.lock:
            self.received.append((service, bytes(frame), connection, self.clock_ms()))

    def note_queued(self, service):
        with self.lock:
            self.queued[service] = self.queued.get(service, 0) + 1

    def reset_channel(self, channel):
        self.programs.pop(channel, None)
        if self.dnc.channel == channel:
            self.dnc.reset()
            if self.target == "dnc":
                self.target = None


def to_int32(value):
    value &= 0xFFFFFFFF
    return value - (1 << 32) if value & 0x80000000 else value
