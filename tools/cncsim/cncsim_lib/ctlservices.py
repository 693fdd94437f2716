"""The controller command server (TCP 60006) and progress service (TCP 60009).

Command server: one request per connection, a bare run of ASCII bytes with
no terminator (taken as what arrives until a short quiet gap), answered on
the same connection, which then closes. Default answers:
  "sync"            "sync ok"
  "readVer"         a version object with the four arrays, in three pieces
  "rdCncName"       the controller's name (--name)
  "wrCncName:<n>"   <n>, which becomes the name
Progress service: one connection per poll, one-byte requests; each reply is
the request byte and a payload: 'x' and '`' percents, 'y' and 'a' messages.
Every request is recorded under the service "command" or "progress".

Both are scripted on the control port (byte texts one character per byte):
  {"cmd":"command_server", "mode":M, "replies":{"sync":["piece",...]}, "gap_ms":n}
      M "reply" (default), "silent" (read, never answer, keep the connection),
      "close" (close without answer) or "refuse" (stop listening); a reply
      given as several pieces goes out as separate writes gap_ms apart.
  {"cmd":"progress", "mode":M, "script":{"x":["37","100"],"y":["step","update state... 100%"]},
   "raw":["z1"]}
      each request takes the next payload of its code (the last one repeats);
      "raw" replies go out, in turn, instead of the next answers.
  {"cmd":"services_reset"}   default answers, mode "reply" for both
"""

import json
import socket
import threading
import time

from .control import ControlError
from .service import TcpListener, log

COMMAND_PORT = 60006
PROGRESS_PORT = 60009
REQUEST_GAP = 0.02  # seconds of quiet that end a command request
# Requests known whole are answered at once; a name write ends by the gap.
COMPLETE_REQUESTS = (b"sync", b"readVer", b"rdCncName")
MODES = ("reply", "silent", "close", "refuse")


def _default_versions():
    """The version object, in three pieces (the reply arrives with pauses)."""
    def entry(name, info):
        return {"fileName": name, "Information": info, "buildTime": "2026-01-05 10:00"}
    text = json.dumps({"plugin": [entry("libhmi.so", "1.2.0")],
                       "systemLib": [entry("libmotion.so", "3.1.4"), entry("libplc.so", "2.0.9")],
                       "script": [entry("start.sh", "1.0.1")],
                       "application": [entry("cncsim", "1.0.0")]}).encode()
    third = len(text) // 3
    return [text[:third], text[third:2 * third], text[2 * third:]]


class ServiceScript:
    def __init__(self, name):
        self.lock = threading.Lock()
        self.name = name
        self.fallback = None  # answers payloads that no script gives (backupjob)
        self.reset()

    def reset(self):
        with self.lock:
            self.command_mode = "reply"
            self.command_replies = {}
            self.gap_ms = 50
            self.progress_mode = "reply"
            self.progress_script = {}
            self.progress_raw = []

    def command_answer(self, request):
        """The pieces of the answer to one command request."""
        with self.lock:
            for key, pieces in self.command_replies.items():
                if request == key.encode("latin-1"):
                    return list(pieces)
            if request == b"sync":
                return [b"sync ok"]
            if request == b"readVer":
                return _default_versions()
            if request == b"rdCncName":
                return [self.name.encode()]
            if request.startswith(b"wrCncName:"):
                self.name = request[len(b"wrCncName:"):].decode("utf-8", "replace")
                return [self.name.encode()]
            return []

    def progress_answer(self, code):
        with self.lock:
            if self.progress_raw:
                return self.progress_raw.pop(0)
            payloads = self.progress_script.get(chr(code))
            if payloads:
                payload = payloads.pop(0) if len(payloads) > 1 else payloads[0]
            else:
                payload = self.fallback(code) if self.fallback else None
                if payload is None:
                    payload = b"0" if code in (0x78, 0x60) else b"idle"
            return bytes([code]) + payload


class SwitchableListener(TcpListener):
    """A listener that can stop accepting ("refuse") and listen again."""

    def mode(self):
        raise NotImplementedError

    def apply_mode(self):
        refusing = self.mode() == "refuse"
        if refusing and self.sock is not None:
            try:
                self.sock.shutdown(socket.SHUT_RDWR)  # wakes the accepting thread
            except OSError:
                pass
            self.sock.close()
            self.sock = None
        elif not refusing and self.sock is None:
            TcpListener.start(self)

    def start(self):
        if self.mode() != "refuse":
            TcpListener.start(self)

    def stop(self):
        if self.sock is not None:
            TcpListener.stop(self)


class CommandServer(SwitchableListener):
    name = "command"

    def mode(self):
        return self.ctx.services.command_mode

    def handle_connection(self, conn):
        request = b""
        conn.settimeout(None)
        data = conn.recv(4096)
        conn.settimeout(REQUEST_GAP)
        while data:
            request += data
            if request in COMPLETE_REQUESTS:
                break
            try:
                data = conn.recv(4096)
            except socket.timeout:
                break
        conn.settimeout(None)
        if not request:
            return
        self.ctx.ctl.record(self.name, request)
        script = self.ctx.services
        mode = script.command_mode
        if mode == "close":
            return
        if mode == "silent":
            while conn.recv(4096):
                pass
            return
        pieces = script.command_answer(request)
        if not pieces:
            log("command: no answer to %r" % request)
        for i, piece in enumerate(pieces):
            if i:
                time.sleep(script.gap_ms / 1000)
            conn.sendall(piece)
        time.sleep(0.05)  # let the client read before the close


class ProgressService(SwitchableListener):
    name = "progress"

    def mode(self):
        return self.ctx.services.progress_mode

    def handle_connection(self, conn):
        script = self.ctx.services
        while True:
            data = conn.recv(1024)
            if not data:
                return
            for code in data:
                self.ctx.ctl.record(self.name, bytes([code]))
                if script.progress_mode == "close":
                    return
                if script.progress_mode == "silent":
                    continue
                conn.sendall(script.progress_answer(code))


def _latin1_list(value, key):
    if not isinstance(value, list) or not all(isinstance(v, str) for v in value):
        raise ControlError("%r must be a list of strings" % key)
    return [v.encode("latin-1") for v in value]


def cmd_command_server(ctx, request, services):
    script = ctx.services
    mode = request.get("mode", script.command_mode)
    if mode not in MODES:
        raise ControlError("mode must be one of %s" % ", ".join(MODES))
    replies = request.get("replies", {})
    if not isinstance(replies, dict):
        raise ControlError("'replies' must be an object")
    with script.lock:
        script.command_mode = mode
        script.gap_ms = int(request.get("gap_ms", script.gap_ms))
        for key, pieces in replies.items():
            script.command_replies[key] = _latin1_list(pieces, "replies")
    services["command"].apply_mode()
    return {}


def cmd_progress(ctx, request, services):
    script = ctx.services
    mode = request.get("mode", script.progress_mode)
    if mode not in MODES:
        raise ControlError("mode must be one of %s" % ", ".join(MODES))
    with script.lock:
        script.progress_mode = mode
        for code, payloads in request.get("script", {}).items():
            if len(code) != 1:
                raise ControlError("script keys are single request bytes")
            script.progress_script[code] = _latin1_list(payloads, "script")
        script.progress_raw += _latin1_list(request.get("raw", []), "raw")
    services["progress"].apply_mode()
    return {}


def cmd_services_reset(ctx, request, services):
    ctx.services.reset()
    for service in services.values():
        service.apply_mode()
    return {}


def build(ctx, name):
    """The two services, and their control commands bound to them."""
    ctx.services = ServiceScript(name)
    services = {"command": CommandServer(ctx, COMMAND_PORT), "progress": ProgressService(ctx, PROGRESS_PORT)}
    commands = {
        "command_server": lambda c, r: cmd_command_server(c, r, services),
        "progress": lambda c, r: cmd_progress(c, r, services),
        "services_reset": lambda c, r: cmd_services_reset(c, r, services),
    }
    return list(services.values()), commands
