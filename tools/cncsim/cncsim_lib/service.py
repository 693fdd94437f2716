"""What every service shares: the context, logging, a threaded TCP
listener, and serving one request frame with faults applied.

A new service is a class with start() (binds, raising on failure) and
stop(), listed in main.build_services(); a TCP service subclasses
TcpListener and implements handle_connection().
"""

import socket
import sys
import threading
import time

from . import protocol

# How long a listener waits before it tries again when the system has no
# descriptor, memory or thread for a new connection at that moment.
RETRY_PAUSE = 0.05


def log(text):
    print("cncsim: " + text, file=sys.stderr, flush=True)


class Context:
    def __init__(self, ctl, faults, host):
        self.ctl = ctl
        self.faults = faults
        self.host = host


def serve_request(ctx, service, frame, body, connection=None):
    """Records the frame and returns (fault plan, reply body or None)."""
    ctx.ctl.record(service, frame, connection)
    plan = ctx.faults.plan(service, body[0] if body else 0)
    if not body:
        log("%s: empty request dropped: %s" % (service, frame.hex(" ")))
        return plan, None
    if plan.error_code is not None:
        return plan, bytes([plan.error_code])
    if plan.reply is not None:
        return plan, plan.reply
    try:
        return plan, protocol.answer(ctx.ctl, body)
    except Exception as exc:  # a bad frame must never stop the service
        log("%s: request %s dropped: %r" % (service, frame.hex(" "), exc))
        return plan, None


class TcpListener:
    """Accepts connections on host:port; each one runs in its own thread."""

    name = "tcp"
    # Whether connection faults (kind busy) apply to this service.
    faulty = True

    def __init__(self, ctx, port):
        self.ctx = ctx
        self.port = port
        self.sock = None
        self.connections = {}  # socket -> number, counted from 1 as accepted
        self.accepted = 0
        self.lock = threading.Lock()

    def start(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((self.ctx.host, self.port))
        self.sock.listen(16)
        threading.Thread(target=self._accept, daemon=True).start()

    def stop(self):
        self.sock.close()
        with self.lock:
            for conn in list(self.connections):
                _close(conn)

    def close_connections(self):
        """Ends the connections open now (each one's thread closes it); the
        port keeps accepting."""
        with self.lock:
            for conn in self.connections:
                _shutdown(conn)

    def _accept(self):
        """Ends only when stop() closed the port: a connection the system
        cannot give it now waits in the port's queue and is taken once it
        can, instead of every later one waiting there for ever."""
        sock = self.sock
        short = False
        while True:
            try:
                conn, _ = sock.accept()
            except OSError as exc:
                if sock.fileno() < 0:
                    return
                if not short:
                    log("%s: cannot take a connection now, trying again: %s" % (self.name, exc))
                short = True
                time.sleep(RETRY_PAUSE)
                continue
            short = False
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self.lock:
                busy = self.faulty and self.ctx.faults.turns_away(self.name, len(self.connections))
                if not busy:
                    self.accepted += 1
                    self.connections[conn] = self.accepted
            if busy:
                _close(conn)
                continue
            self._serve(conn)

    def _serve(self, conn):
        """Runs a connection on a thread of its own, once one can be had."""
        told = False
        while True:
            try:
                threading.Thread(target=self._run, args=(conn,), daemon=True).start()
                return
            except RuntimeError as exc:  # no thread can be started now
                if not told:
                    log("%s: cannot serve a connection now, trying again: %s" % (self.name, exc))
                told = True
                time.sleep(RETRY_PAUSE)

    def _run(self, conn):
        try:
            self.handle_connection(conn)
        except OSError:
            pass
        except Exception as exc:
            log("%s: connection failed: %r" % (self.name, exc))
        finally:
            with self.lock:
                self.connections.pop(conn, None)
            _close(conn)

    def open_count(self):
        with self.lock:
            return len(self.connections)

    def number(self, conn):
        with self.lock:
            return self.connections.get(conn)

    def handle_connection(self, conn):
        raise NotImplementedError


def _shutdown(conn):
    try:
        conn.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass


def _close(conn):
    _shutdown(conn)
    conn.close()
