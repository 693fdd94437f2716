"""FTP server fixture for the tests: pyftpdlib with the controller's two
accounts, plus the command server's "sync" listener on port 60006.

The password comes from the environment (FTPFIXTURE_PASSWORD), never from the
command line. Prints "ftpfixture ready" once both listen.

Downloads of single files can be made to go wrong: --faults names a JSON file,
read at each SIZE and RETR, that maps a file's local path to its faults:
  "send": N      RETR sends the first N bytes, then ends with 226
  "stall": true  with "send": the data connection stays open after N bytes
                 and no reply comes
  "size": M      SIZE answers M instead of the true size
  "size": null   SIZE is refused as an unknown command
  "size_reply": T  SIZE is answered with the text T as it stands (a reply
                 of several lines has them apart by CR LF)
"""
import argparse
import io
import json
import logging
import os
import socket
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FileProducer, FTPHandler
from pyftpdlib.servers import FTPServer

WRITE_ALL = "elradfmwMT"


def sync_listener(host, mode, log_path):
    """Accepts connections on 60006, logs what each sends; answers "ok",
    stays silent, or (mode "absent") is never started."""
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((host, 60006))
    server.listen(8)
    held = []

    def serve(conn):
        conn.settimeout(5)
        data = b""
        try:
            while len(data) < 4:
                chunk = conn.recv(64)
                if not chunk:
                    break
                data += chunk
        except OSError:
            pass
        with open(log_path, "ab") as log:
            log.write(data + b"\n")
        if mode == "answer":
            try:
                conn.sendall(b"ok")
            except OSError:
                pass
            conn.close()
        else:
            held.append(conn)

    def loop():
        while True:
            conn, _ = server.accept()
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=loop, daemon=True).start()


class StallingDTP(DTPHandler):
    """A data connection that, when its session asks for a stall, stays open
    once its data has gone instead of closing and replying 226."""

    def close_when_done(self):
        if getattr(self.cmd_channel, "stall_next", False):
            self.cmd_channel.stall_next = False
            return
        super().close_when_done()


class Handler(FTPHandler):
    """Logs the uploads the client aborted (ABOR) or cut off unfinished, and
    plays the download faults of the faults file."""

    incomplete_log = None
    faults_path = None
    stall_next = False

    def on_incomplete_file_received(self, file):
        if self.incomplete_log:
            with open(self.incomplete_log, "a", encoding="utf-8") as log:
                log.write(file + "\n")

    def fault(self, path):
        if not self.faults_path:
            return {}
        try:
            with open(self.faults_path, encoding="utf-8") as faults:
                return json.load(faults).get(path, {})
        except (OSError, ValueError):
            return {}

    def ftp_SIZE(self, path):
        fault = self.fault(path)
        if "size_reply" in fault:
            self.respond(fault["size_reply"])
            return None
        if "size" not in fault:
            return super().ftp_SIZE(path)
        if fault["size"] is None:
            self.respond('500 Command "SIZE" not understood.')
        else:
            self.respond("213 %d" % fault["size"])

    def ftp_RETR(self, file):
        fault = self.fault(file)
        if "send" not in fault:
            return super().ftp_RETR(file)
        try:
            with open(file, "rb") as source:
                data = source.read(fault["send"])
        except OSError as err:
            self.respond("550 %s." % err.strerror)
            return None
        self.stall_next = bool(fault.get("stall"))
        self.push_dtp_data(FileProducer(io.BytesIO(data), self._current_type), isproducer=True, cmd="RETR")
        return file


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--port", type=int, default=21)
    parser.add_argument("--root", required=True, help='the "root" account\'s folder')
    parser.add_argument("--ftp-home", required=True, help='the "ftp" account\'s folder')
    parser.add_argument("--sync", choices=["answer", "silent", "absent"], default="answer")
    parser.add_argument("--sync-log", required=True)
    parser.add_argument("--incomplete-log")
    parser.add_argument("--faults", help="the JSON file of download faults")
    parser.add_argument("--passive-ports", default="30000-30100")
    args = parser.parse_args()

    password = os.environ.get("FTPFIXTURE_PASSWORD", "")
    authorizer = DummyAuthorizer()
    authorizer.add_user("root", password, args.root, perm=WRITE_ALL)
    authorizer.add_user("ftp", password, args.ftp_home, perm=WRITE_ALL)

    logging.basicConfig(level=logging.WARNING)
    handler = Handler
    handler.incomplete_log = args.incomplete_log
    handler.faults_path = args.faults
    handler.dtp_handler = StallingDTP
    # A refused login answers at once instead of after the usual pause.
    handler.auth_failed_timeout = 0
    handler.authorizer = authorizer
    first, last = (int(p) for p in args.passive_ports.split("-"))
    handler.passive_ports = range(first, last + 1)

    server = FTPServer((args.host, args.port), handler)
    if args.sync != "absent":
        sync_listener(args.host, args.sync, args.sync_log)
    print("ftpfixture ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
