"""Control port (TCP 60099 on the simulator's host) for tests.

Newline-delimited JSON: one request object per line, one reply line each.
Every reply has "ok"; failures are {"ok": false, "error": "..."}.
Byte texts (DNC, MDI, files) travel as JSON strings holding one character
per byte (Latin-1).

  {"cmd":"ping"}                                -> {"ok":true}
  {"cmd":"set","vars":{"1020300":5,...}}        store values (address rule applies)
  {"cmd":"get","addr":1020300}                  -> {"ok":true,"value":5}
  {"cmd":"fault","kind":K,"nth":N,...}          see module faults
  {"cmd":"clear_faults"}
  {"cmd":"received","service":S}                -> {"ok":true,"frames":["hex",...]}
                                                   request frames as received, oldest
                                                   first, and byte runs dropped as no
                                                   request; S ("protocol", "serial",
                                                   "discovery") is optional
  {"cmd":"received","detail":true,...}          -> {"ok":true,"frames":[{"hex":h,"connection":n,
                                                   "ms":t},...]}: also the TCP connection
                                                   (numbered from 1 as accepted, null
                                                   otherwise) and the simulator's clock
  {"cmd":"clear_received"}                      also zeroes the queued counts
  {"cmd":"queued","service":S}                  -> {"ok":true,"count":n}: replies of S
                                                   sent while a further request of the
                                                   same connection had arrived (a copy
                                                   of the one answered is none)
  {"cmd":"connections"}                         -> {"ok":true,"open":n}: connections to the
                                                   protocol port open now
  {"cmd":"disconnect"}                          closes those connections, as a controller
                                                   that restarts; new ones are accepted
  {"cmd":"length_order","value":"high"|"low"}   byte order of the TCP reply length
  {"cmd":"dnc"}                                 -> {"ok":true,"text":...,"pending":n,
                                                   "capacity":n,"full":b,"state":
                                                   "idle"|"open"|"ended","running":b,
                                                   "channel":n,"drain_rate":n,"line":n,
                                                   "position":n} (running line, module dnc)
  {"cmd":"mdi"}                                 -> {"ok":true,"text":...,"channel":n,"ended":b}
  {"cmd":"dnc_capacity","value":n}              fill level at which the DNC memory is full
  {"cmd":"query_opens","value":b}               an allowed transfer-state query ('d' 6)
                                                   opens the transfer it names, as a
                                                   file information does (default off)
  {"cmd":"transfer"}                            -> {"ok":true,"target":"dnc"|"mdi"|"file"|null,
                                                   "name":...,"text":...}: the open text
                                                   transfer (not ended) and its text so far
  {"cmd":"drain","bytes":n}                     the running program consumes n bytes
                                                   of DNC text (all when "bytes" is absent)
  {"cmd":"drain","rate":n}                      ... or n bytes per second from now on
  {"cmd":"reset","channel":n}                   as the protocol's reset request
  {"cmd":"file","path":p,"text":t}              a controller file for 'c' reads and
                                                   cycle start by name
  {"cmd":"file","path":p}                       -> {"ok":true,"text":t} (error if absent)
  {"cmd":"info","item":sub,"text":t}            text of an information sub-code
"""

import json

from . import state as st
from .service import TcpListener, log

PORT = 60099


class ControlError(Exception):
    pass


def _int(request, key, default=None):
    value = request.get(key, default)
    if value is None:
        raise ControlError("missing %r" % key)
    try:
        return int(value)
    except (TypeError, ValueError):
        raise ControlError("%r must be an integer" % key)


def _address(value):
    try:
        address = int(value)
    except (TypeError, ValueError):
        raise ControlError("bad address %r" % (value,))
    if not st.valid_address(address):
        raise ControlError("invalid address %d" % address)
    return address


def _bytes(request, key):
    text = request.get(key)
    if not isinstance(text, str):
        raise ControlError("%r must be a string" % key)
    try:
        return text.encode("latin-1")
    except UnicodeEncodeError:
        raise ControlError("%r must hold characters up to U+00FF" % key)


def cmd_ping(ctx, request):
    return {}


def cmd_set(ctx, request):
    values = request.get("vars")
    if not isinstance(values, dict):
        raise ControlError("'vars' must be an object")
    pairs = [(_address(a), _int(values, a)) for a in values]
    for address, value in pairs:
        ctx.ctl.set(address, value)
    return {}


def cmd_get(ctx, request):
    return {"value": ctx.ctl.get(_address(request.get("addr")))}


def cmd_fault(ctx, request):
    problem = ctx.faults.add(request)
    if problem:
        raise ControlError(problem)
    return {}


def cmd_clear_faults(ctx, request):
    ctx.faults.clear()
    return {}


def cmd_received(ctx, request):
    service = request.get("service")
    chosen = [r for r in ctx.ctl.received if service is None or r[0] == service]
    if request.get("detail"):
        return {"frames": [{"hex": f.hex(), "connection": c, "ms": t} for _, f, c, t in chosen]}
    return {"frames": [r[1].hex() for r in chosen]}


def cmd_clear_received(ctx, request):
    ctx.ctl.received.clear()
    ctx.ctl.queued.clear()
    return {}


def cmd_queued(ctx, request):
    return {"count": ctx.ctl.queued.get(request.get("service", "protocol"), 0)}


def cmd_length_order(ctx, request):
    value = request.get("value")
    if value not in ("low", "high"):
        raise ControlError("'value' must be \"low\" or \"high\"")
    ctx.ctl.length_high_first = value == "high"
    return {}


def cmd_dnc(ctx, request):
    return ctx.ctl.dnc.describe()


def cmd_mdi(ctx, request):
    ctl = ctx.ctl
    return {"text": ctl.mdi.decode("latin-1"), "channel": ctl.mdi_channel, "ended": ctl.mdi_ended}


def cmd_query_opens(ctx, request):
    ctx.ctl.query_opens = bool(request.get("value", True))
    return {}


def cmd_transfer(ctx, request):
    ctl = ctx.ctl
    if ctl.target == "file":
        name, text = ctl.file_upload
    elif ctl.target == "dnc":
        name, text = ctl.dnc.name, ctl.dnc.text
    else:
        name, text = b"", ctl.mdi if ctl.target == "mdi" else b""
    return {"target": ctl.target, "name": name.decode("latin-1"), "text": bytes(text).decode("latin-1")}


def cmd_dnc_capacity(ctx, request):
    capacity = _int(request, "value")
    if capacity < 1:
        raise ControlError("capacity must be at least 1")
    ctx.ctl.dnc.capacity = capacity
    return {}


def cmd_drain(ctx, request):
    dnc = ctx.ctl.dnc
    if "rate" in request:
        dnc.drain_rate = max(0, _int(request, "rate"))
    else:
        dnc.consume(_int(request, "bytes", dnc.pending()))
    ctx.ctl.tick()
    return {}


def cmd_reset(ctx, request):
    ctx.ctl.reset_channel(_int(request, "channel", 1))
    return {}


def cmd_file(ctx, request):
    path = _bytes(request, "path")
    if "text" in request:
        ctx.ctl.files[path] = _bytes(request, "text")
        return {}
    if path not in ctx.ctl.files:
        raise ControlError("no file %r" % request["path"])
    return {"text": ctx.ctl.files[path].decode("latin-1")}


def cmd_info(ctx, request):
    item = _int(request, "item")
    if item not in ctx.ctl.info:
        raise ControlError("no information item %d" % item)
    ctx.ctl.info[item] = _bytes(request, "text")
    return {}


COMMANDS = {name[4:]: fn for name, fn in globals().items() if name.startswith("cmd_")}


def execute(ctx, line):
    try:
        request = json.loads(line)
    except ValueError as exc:
        return {"ok": False, "error": "bad JSON: %s" % exc}
    try:
        if not isinstance(request, dict):
            raise ControlError("request must be an object")
        fn = COMMANDS.get(request.get("cmd"))
        if fn is None:
            raise ControlError("unknown command %r" % (request.get("cmd"),))
        with ctx.ctl.lock:
            ctx.ctl.tick()
            return dict({"ok": True}, **fn(ctx, request))
    except ControlError as exc:
        return {"ok": False, "error": str(exc)}
    except Exception as exc:  # a bad request must not cost the connection
        return {"ok": False, "error": "failed: %r" % exc}


class ControlPort(TcpListener):
    name = "control"
    # The tests' own channel is never turned away.
    faulty = False

    def handle_connection(self, conn):
        stream = conn.makefile("rb")
        for line in stream:
            if not line.strip():
                continue
            reply = execute(self.ctx, line.decode("utf-8", "replace"))
            if not reply["ok"]:
                log("control: %s" % reply["error"])
            conn.sendall((json.dumps(reply) + "\n").encode())
