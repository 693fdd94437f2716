#!/usr/bin/env python3
"""A TCP proxy that slows a peer down: every piece of at most CHUNK bytes
is forwarded after DELAY milliseconds, in both directions, so a transfer
through it takes its time and a test can act while it runs.

slowproxy.py LISTEN_HOST LISTEN_PORT TARGET_HOST TARGET_PORT CHUNK DELAY_MS [BUFFER]
BUFFER, when given, is the receive buffer of the proxy's sockets in bytes:
small, a sender's bytes are taken only as fast as they are forwarded, as
on a slow link, instead of all at once into the proxy.
Prints "ready" once it listens."""
import socket
import sys
import threading
import time


def pump(src, dst, chunk, delay):
    try:
        while True:
            data = src.recv(chunk)
            if not data:
                break
            time.sleep(delay)
            dst.sendall(data)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def main():
    host, port, thost, tport, chunk, delay = sys.argv[1:7]
    chunk, delay = int(chunk), int(delay) / 1000.0
    buffer = int(sys.argv[7]) if len(sys.argv) > 7 else 0
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if buffer:
        server.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, buffer)
    server.bind((host, int(port)))
    server.listen(8)
    print("ready", flush=True)
    while True:
        client, _ = server.accept()
        try:
            peer = socket.socket()
            if buffer:
                peer.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, buffer)
            peer.connect((thost, int(tport)))
        except OSError:
            client.close()
            continue
        for a, b in ((client, peer), (peer, client)):
            threading.Thread(target=pump, args=(a, b, chunk, delay), daemon=True).start()


if __name__ == "__main__":
    main()
