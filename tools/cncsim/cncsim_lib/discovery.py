"""Controller discovery and address setting on UDP 60007.

  0x67 0xF0 <local address text>   search: answered to the sender (or to the
                                   address given, such as a broadcast address)
                                   with two bytes and "name;ID;IP;MAC" (UTF-8)
  0x68 0x01 <new address text>     set address: recorded, never answered

Every datagram is recorded under the service "discovery".
"""

import socket
import threading

from .service import log

PORT = 60007
SEARCH = b"\x67\xf0"
SET_ADDRESS = b"\x68\x01"


class DiscoveryPort:
    name = "discovery"

    def __init__(self, ctx, port, identity, answer_to=None):
        self.ctx = ctx
        self.port = port
        self.identity = identity
        self.answer_to = answer_to
        self.sock = None

    def start(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if self.answer_to:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        self.sock.bind((self.ctx.host, self.port))
        threading.Thread(target=self._serve, daemon=True).start()

    def stop(self):
        self.sock.close()

    def answer(self):
        name, ident, mac = self.identity
        return b"\x67\xf1" + ";".join([name, ident, self.ctx.host, mac]).encode("utf-8")

    def _serve(self):
        while True:
            try:
                data, sender = self.sock.recvfrom(2048)
            except OSError:
                return
            self.ctx.ctl.record(self.name, data)
            if data.startswith(SEARCH):
                try:
                    self.sock.sendto(self.answer(), (self.answer_to or sender[0], self.port))
                except OSError as exc:
                    log("discovery: no answer to %s: %s" % (sender[0], exc))
            elif data.startswith(SET_ADDRESS):
                log("discovery: asked to take the address %r" % data[2:].decode("utf-8", "replace"))
