"""The protocol port over a serial line (a pty path): RTU framing."""

import os
import select
import termios
import threading
import time
import tty

from .framing import SerialDeframer, serial_frame
from .service import log, serve_request



class SerialPort:
    """`gap`: seconds without bytes that end a frame whose CRC never matched."""

    name = "serial"
    deframer_class = SerialDeframer

    def __init__(self, ctx, path, gap):
        self.ctx = ctx
        self.path = path
        self.gap = gap
        self.fd = None
        self.stopping = False

    def start(self):
        self.fd = os.open(self.path, os.O_RDWR | os.O_NOCTTY)
        try:
            tty.setraw(self.fd)
        except termios.error:
            pass
        threading.Thread(target=self._run, daemon=True).start()

    def stop(self):
        self.stopping = True
        os.close(self.fd)

    def _run(self):
        deframer = self.deframer_class()
        try:
            while True:
                timeout = self.gap if deframer.buf else None
                ready, _, _ = select.select([self.fd], [], [], timeout)
                if not ready:
                    self._drop(deframer.flush(), "no matching CRC")
                    continue
                frame, dropped = deframer.feed(os.read(self.fd, 4096))
                self._drop(dropped, "garbage before a frame")
                if frame:
                    self.reply(frame)
        except OSError as exc:
            if not self.stopping:
                log("serial: %s: %s" % (self.path, exc))

    def body_of(self, frame):
        return frame[1:-2]

    def frame_reply(self, request, body, corrupt):
        return serial_frame(request[0], body, corrupt)

    def _drop(self, raw, reason):
        if raw:
            self.ctx.ctl.record(self.name, raw)
            log("serial: %s, dropped: %s" % (reason, raw.hex(" ")))

    def reply(self, frame):
        plan, body = serve_request(self.ctx, self.name, frame, self.body_of(frame))
        if body is None or plan.drop or plan.close:
            return
        out = self.frame_reply(frame, body, plan.bad_crc)
        if plan.delay_ms:
            time.sleep(plan.delay_ms / 1000)
        if plan.split:
            k, ms = plan.split
            os.write(self.fd, out[:k])
            time.sleep(ms / 1000)
            out = out[k:]
        os.write(self.fd, out)
