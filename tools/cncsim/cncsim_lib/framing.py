"""Frame formats of the controller protocol.

TCP: a 7-byte header, then the body. Bytes 0-3 are the transaction and
protocol id, bytes 4-5 the count of bytes after byte 5 (1 + body length),
byte 6 the unit id. Requests carry the length low byte first; replies echo
bytes 0-3 and 6 of their request and write the length in the order chosen
on the control port.

Serial: address byte, body, CRC-16/MODBUS of all bytes before it, low byte
first. Replies repeat the request's address byte.
"""

HEADER_SIZE = 7
# A length field above this is garbage, not a request (replies hold at most
# a few hundred bytes).
MAX_BODY = 1024
MIN_SERIAL_FRAME = 4  # address, code, CRC
MAX_SERIAL_FRAME = 600  # more bytes without a matching CRC are garbage


def _crc_table():
    table = []
    for i in range(256):
        crc = i
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
        table.append(crc)
    return table


_CRC_TABLE = _crc_table()


def crc16(data):
    """CRC-16/MODBUS: reflected 0xA001, initial 0xFFFF, no final XOR."""
    crc = 0xFFFF
    for b in data:
        crc = (crc >> 8) ^ _CRC_TABLE[(crc ^ b) & 0xFF]
    return crc


def crc_matches(frame):
    return (len(frame) >= MIN_SERIAL_FRAME
            and crc16(frame[:-2]) == frame[-2] | (frame[-1] << 8))


def tcp_reply(request, body, high_first=False, length_delta=0):
    """Reply frame for a TCP request: header bytes 0-3 and 6 echoed."""
    length = (len(body) + 1 + length_delta) & 0xFFFF
    lo, hi = length & 0xFF, length >> 8
    size = bytes([hi, lo]) if high_first else bytes([lo, hi])
    return bytes(request[0:4]) + size + bytes(request[6:7]) + bytes(body)


def serial_frame(address, body, corrupt_crc=False):
    frame = bytes([address]) + bytes(body)
    crc = crc16(frame)
    if corrupt_crc:
        crc ^= 0xFFFF
    return frame + bytes([crc & 0xFF, crc >> 8])


class TcpDeframer:
    """Cuts a TCP byte stream into request frames.

    A partial frame left alone for `gap` seconds is dropped, so a truncated
    request does not swallow the next one. A length field of 0 or beyond
    MAX_BODY cannot be resynchronised: the buffered bytes are dropped.
    """

    def __init__(self, gap):
        self.gap = gap
        self.buf = bytearray()
        # When the sender was last heard, or the port last came back from
        # replying: the gap runs from then.
        self.last = 0.0

    def replied(self, now):
        """The port is back from its replies: bytes sent meanwhile waited
        unread, so the time spent replying is no gap of the sender's."""
        self.last = now

    def time_left(self, now):
        """Seconds until the partial frame held times out; None: none held."""
        return max(0.0, self.last + self.gap - now) if self.buf else None

    def expire(self, now):
        """The dropped byte runs, as feed() returns them, once the partial
        frame held timed out."""
        if not self.buf or now - self.last < self.gap:
            return []
        dropped = [("partial frame timed out", bytes(self.buf))]
        self.buf.clear()
        return dropped

    def feed(self, data, now):
        """Returns (frames, dropped): complete frames and discarded byte runs."""
        frames, dropped = [], self.expire(now)
        self.buf += data
        self.last = now
        while len(self.buf) >= HEADER_SIZE:
            length = self.buf[4] | (self.buf[5] << 8)
            if length < 1 or length > MAX_BODY + 1:
                dropped.append(("bad length field %d" % length, bytes(self.buf)))
                self.buf.clear()
                break
            total = 6 + length
            if len(self.buf) < total:
                break
            frames.append(bytes(self.buf[:total]))
            del self.buf[:total]
        return frames, dropped


class SerialDeframer:
    """Gathers serial bytes until they end in a matching CRC.

    A request arrives in one write but the pty may split it. Each read is
    tried as the start of a fresh frame too, so garbage in front of a good
    frame is dropped without waiting for the quiet gap.
    """

    def __init__(self):
        self.buf = bytearray()
        self.starts = []

    def feed(self, data):
        """Returns (frame or None, dropped bytes or None)."""
        dropped = b""
        if len(self.buf) + len(data) > MAX_SERIAL_FRAME:
            dropped = self.flush() or b""
        self.starts.append(len(self.buf))
        self.buf += data
        for start in self.starts:
            candidate = bytes(self.buf[start:])
            if crc_matches(candidate):
                dropped += self.buf[:start]
                self.flush()
                return candidate, dropped or None
        return None, dropped or None

    def flush(self):
        """Quiet gap: whatever is buffered is not a frame."""
        dropped = bytes(self.buf) or None
        self.buf.clear()
        self.starts.clear()
        return dropped
