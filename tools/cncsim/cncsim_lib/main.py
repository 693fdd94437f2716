"""Command line and service start-up."""

import argparse
import signal
import sys
import threading

from . import backupjob, ctlservices, link  # noqa: F401  (link registers the link PDUs)
from . import control
from . import machine  # noqa: F401  (registers the client library's commands)
from . import oscilloscope  # noqa: F401  (registers the oscilloscope service)
from .control import ControlPort, PORT as CONTROL_PORT
from .demo import DemoValues
from .discovery import DiscoveryPort, PORT as DISCOVERY_PORT
from .faults import Faults
from .serial_ascii import AsciiSerialPort
from .serial_port import SerialPort
from .service import Context, log
from .state import Controller
from .tcp_port import PORT as PROTOCOL_PORT, ProtocolPort


def parse_args(argv):
    parser = argparse.ArgumentParser(prog="cncsim", description="Controller simulator.")
    parser.add_argument("--host", default="127.0.0.1", help="address to serve on")
    parser.add_argument("--port", type=int, default=PROTOCOL_PORT, help="protocol port")
    parser.add_argument("--control-port", type=int, default=CONTROL_PORT)
    parser.add_argument("--serial", metavar="PATH", help="also serve the protocol on this serial line (pty)")
    parser.add_argument("--serial-framing", choices=("rtu", "ascii"), default="rtu",
                        help="serial framing: RTU, or the ASCII-like one (':' in front, LRC and LF behind)")
    parser.add_argument("--serial-gap", type=int, default=200, metavar="MS",
                        help="quiet time that ends a serial frame whose CRC does not match")
    parser.add_argument("--dnc-capacity", type=int, default=65536,
                        help="bytes of unexecuted DNC text at which the memory reports full")
    parser.add_argument("--drain-rate", type=int, default=0,
                        help="bytes per second a running program consumes (0: by control command only)")
    parser.add_argument("--discovery-port", type=int, default=DISCOVERY_PORT,
                        help="UDP port of discovery and address setting")
    parser.add_argument("--name", default="cncsim", help="controller name a discovery answer gives")
    parser.add_argument("--id", default="1", help="controller ID a discovery answer gives")
    parser.add_argument("--mac", default="02:00:00:00:00:01", help="MAC a discovery answer gives")
    parser.add_argument("--discovery-answer-to", default=None, metavar="ADDRESS",
                        help="send discovery answers to this address (a broadcast address) instead of the sender")
    parser.add_argument("--demo", action="store_true",
                        help="live values: moving coordinates, a scan time, an error record")
    return parser.parse_args(argv)


def build_services(ctx, args):
    protocol = ProtocolPort(ctx, args.port)
    control.COMMANDS["connections"] = lambda ctx, request: {"open": protocol.open_count()}
    control.COMMANDS["disconnect"] = lambda ctx, request: protocol.close_connections() or {}
    services = [protocol, ControlPort(ctx, args.control_port),
                DiscoveryPort(ctx, args.discovery_port, (args.name, args.id, args.mac),
                              args.discovery_answer_to)]
    controller_services, commands = ctlservices.build(ctx, args.name)
    services += controller_services
    control.COMMANDS.update(commands)
    job, commands = backupjob.build(ctx)
    ctx.services.fallback = job.answer
    control.COMMANDS.update(commands)
    if args.demo:
        services.append(DemoValues(ctx))
    if args.serial:
        port_class = AsciiSerialPort if args.serial_framing == "ascii" else SerialPort
        services.append(port_class(ctx, args.serial, max(1, args.serial_gap) / 1000))
    return services


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    ctx = Context(Controller(max(1, args.dnc_capacity), max(0, args.drain_rate)), Faults(), args.host)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    started = []
    try:
        for service in build_services(ctx, args):
            service.start()
            started.append(service)
    except OSError as exc:
        log("cannot start: %s" % exc)
        for service in started:
            service.stop()
        return 1
    print("cncsim ready", flush=True)
    while not stop.wait(0.5):
        pass
    for service in started:
        service.stop()
    return 0
