"""The protocol port over TCP (60000): codec requests and link PDUs.

Each reply that goes out while a further request of its connection has
already arrived is counted (control command "queued"): a client that keeps
one request on the wire never has one waiting there. A copy of the request
answered (a client's resend after its response time) is no further request.
Byte runs that are no request (a bad length field, a partial frame left
alone for PARTIAL_FRAME_TIMEOUT while the port waits for bytes, not while
it replies) are dropped and recorded with the received frames.
"""

import select
import socket
import time

from .framing import HEADER_SIZE, TcpDeframer, tcp_reply
from .service import TcpListener, log, serve_request

PORT = 60000
PARTIAL_FRAME_TIMEOUT = 0.5  # seconds


class ProtocolPort(TcpListener):
    name = "protocol"

    def handle_connection(self, conn):
        deframer = TcpDeframer(PARTIAL_FRAME_TIMEOUT)
        number = self.number(conn)
        while True:
            # A partial frame is dropped when it times out, not only when
            # more bytes come: tests see the drop in the record and wait
            # for it instead of for a time.
            left = deframer.time_left(time.monotonic())
            if left is not None and not select.select([conn], [], [], left)[0]:
                self.drop(deframer.expire(time.monotonic()), number)
                continue
            data = conn.recv(4096)
            if not data:
                return
            frames, dropped = deframer.feed(data, time.monotonic())
            self.drop(dropped, number)
            for i, frame in enumerate(frames):
                more = frames[i + 1] if i + 1 < len(frames) else bytes(deframer.buf)
                if not self.reply(conn, frame, number, more):
                    return
            if frames:
                deframer.replied(time.monotonic())

    def drop(self, dropped, number):
        """Records and logs the byte runs the deframer dropped."""
        for reason, raw in dropped:
            self.ctx.ctl.record(self.name, raw, number)
            log("%s: %s, dropped: %s" % (self.name, reason, raw.hex(" ")))

    def reply(self, conn, frame, number, more=b""):
        """Serves one frame; False when the connection is to be closed.
        `more`: the bytes of the next request read with it."""
        plan, body = serve_request(self.ctx, self.name, frame, frame[HEADER_SIZE:], number)
        if plan.close:
            return False
        if body is None or plan.drop:
            return True
        out = bytearray(tcp_reply(frame, body, self.ctx.ctl.length_high_first, plan.length_delta))
        if plan.unnumbered:
            out[0:2] = b"\0\0"
        for at, mask in plan.damage:
            out[at % len(out)] ^= mask & 0xFF
        if plan.truncate is not None:
            out = out[:max(0, min(plan.truncate, len(out) - 1))]
        if plan.delay_ms:
            time.sleep(plan.delay_ms / 1000)
        if plan.double_ms == 0:
            out = out + out
        if _further(frame, more or _waiting(conn, len(frame))):
            self.ctx.ctl.note_queued(self.name)
        if plan.trickle_ms is not None:
            for i in range(len(out)):
                conn.sendall(out[i:i + 1])
                time.sleep(plan.trickle_ms / 1000)
            return True
        if plan.split:
            k, ms = plan.split
            conn.sendall(out[:k])
            time.sleep(ms / 1000)
            out = out[k:]
        conn.sendall(out)
        if plan.double_ms:
            time.sleep(plan.double_ms / 1000)
            conn.sendall(out)
        return True


def _waiting(conn, size):
    """Up to `size` bytes of a request that wait unread on the connection."""
    try:
        return conn.recv(size, socket.MSG_PEEK | socket.MSG_DONTWAIT)
    except (BlockingIOError, InterruptedError):
        return b""


def _further(frame, following):
    """Whether the bytes that follow a request start another request: all
    but a copy of it, told by its header at least (the request number)."""
    if not following:
        return False
    return len(following) < HEADER_SIZE or following[:len(frame)] != frame[:len(following)]
