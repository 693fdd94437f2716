"""The DNC text memory: what a drip-feed fills and the running program
executes.

As the program consumes text it executes whole lines: the controller
variables 20229 (line feeds executed, the number of the last executed line)
and 20228 (byte position just after that line's line feed, within the
transferred text) of the DNC channel follow, so a console can show the
running line.
"""

import time

RUNNING_LINE = 20229
RUNNING_POSITION = 20228


class DncMemory:
    """Text memory of the DNC drip-feed.

    `text` keeps the whole text of the current file; the running program
    consumes it from the front. The memory reports itself full while the
    unconsumed part is at least `capacity` bytes; a block accepted while
    there was room is always stored whole, so the fill may exceed the
    capacity by up to one block. The program runs from cycle start until a
    reset, or until the transfer has ended and its text is consumed.
    `publish(channel, offset, value)` stores a controller variable.
    """

    def __init__(self, capacity, drain_rate, publish=None):
        self.capacity = capacity
        self.drain_rate = drain_rate  # bytes per second while running; 0: by control command only
        self.publish = publish
        self.text = bytearray()
        self.consumed = 0
        self.credit = 0.0
        self.last = time.monotonic()
        self.open = False
        self.ended = False
        self.running = False
        self.channel = 0
        self.name = b""
        self.line = 0
        self.position = 0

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
        end = min(len(self.text), self.consumed + count)
        # Lines executed: every line feed in the newly consumed text.
        feeds = self.text.count(b"\n", self.consumed, end)
        if feeds:
            self.line += feeds
            self.position = self.text.rindex(b"\n", self.consumed, end) + 1
            self._publish()
        self.consumed = end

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
        self._restart_lines()

    def overwrite(self, text):
        self.text = bytearray(text)
        self.consumed = 0
        self._restart_lines()

    def reset(self):
        """Stops the program; what it has not executed is dropped."""
        self.running = False
        self.open = False
        self.consumed = len(self.text)

    def _restart_lines(self):
        self.line = 0
        self.position = 0
        self._publish()

    def _publish(self):
        if self.publish is not None:
            self.publish(self.channel, RUNNING_LINE, self.line)
            self.publish(self.channel, RUNNING_POSITION, self.position)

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
            "line": self.line,
            "position": self.position,
        }
