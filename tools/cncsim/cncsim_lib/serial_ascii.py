"""The protocol port over a serial line in the ASCII-like framing.

The framing is binary, not hex: ':' (0x3A), the address byte, the body, and
either the CRC-16 of every byte before it (':' included, low byte first) or,
for the variable-list read, an LRC of every byte before it (':' included)
followed by a line feed. Replies are ':', the address, the body, the LRC of
the address and the body, and a line feed.
"""

from .framing import MAX_SERIAL_FRAME, crc16
from .serial_port import SerialPort

MIN_FRAME = 5  # ':', address, code, two trailer bytes


def lrc(data):
    return (-sum(data)) & 0xFF


def frame_complete(frame):
    if len(frame) < MIN_FRAME or frame[0] != 0x3A:
        return False
    if crc16(frame[:-2]) == frame[-2] | (frame[-1] << 8):
        return True
    return frame[-1] == 0x0A and lrc(frame[:-2]) == frame[-2]


def ascii_reply(address, body, corrupt=False):
    check = lrc(bytes([address]) + bytes(body))
    if corrupt:
        check ^= 0xFF
    return bytes([0x3A, address]) + bytes(body) + bytes([check, 0x0A])


class AsciiDeframer:
    """Gathers bytes until they form a complete frame; bytes in front of a
    ':' that starts a complete frame are dropped."""

    def __init__(self):
        self.buf = bytearray()

    def feed(self, data):
        dropped = b""
        if len(self.buf) + len(data) > MAX_SERIAL_FRAME:
            dropped = self.flush() or b""
        self.buf += data
        for start in range(len(self.buf)):
            if self.buf[start] != 0x3A:
                continue
            candidate = bytes(self.buf[start:])
            if frame_complete(candidate):
                dropped += bytes(self.buf[:start])
                self.buf.clear()
                return candidate, dropped or None
        return None, dropped or None

    def flush(self):
        dropped = bytes(self.buf) or None
        self.buf.clear()
        return dropped


class AsciiSerialPort(SerialPort):
    deframer_class = AsciiDeframer

    def body_of(self, frame):
        return frame[2:-2]

    def frame_reply(self, request, body, corrupt):
        return ascii_reply(request[1], body, corrupt)
