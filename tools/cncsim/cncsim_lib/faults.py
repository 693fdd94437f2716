"""Fault injection for the request/reply services.

A fault is set on the control port as
  {"cmd":"fault", "kind":K, "nth":N, "service":S, "request":C, ...parameters}
and counts the requests of service S (every service when S is absent)
whose code byte is C (every code when C is absent) from the moment it is
set. N=0 (the default) hits every request, N>0 only
the Nth; "stall" hits the Nth and every later one. Kinds and parameters:
  drop                       the request is served, its reply not sent
  delay     ms               the reply is sent ms milliseconds late
  length    delta (1)        the TCP length field is off by delta
  crc                        the serial CRC is inverted
  error     code (req|0x80)  a one-byte error reply instead; not served
  reply     hex              the reply body given in hex instead; not served
  close                      the connection is closed instead of replying
  stall                      served, no reply at all until clear_faults
  split     k, ms            the reply goes out as two writes, bytes [0,k)
                             and [k,end), ms milliseconds apart
  trickle   ms               the reply goes out one byte per write, ms
                             milliseconds apart (TCP)
  damage    at, mask (0xFF)  byte `at` of the reply frame (header included,
                             taken modulo the frame's size) XORed with mask (TCP)
  truncate  k                only the first k bytes of the reply frame go out
                             (at most all but one); the rest never comes (TCP)
  double    ms (0)           the reply goes out twice: in one write for 0,
                             else the copy ms milliseconds after the first
                             (TCP)
  unnumbered                 the reply's transaction id is 0 (TCP)
  busy      open (1)         a connection to a TCP service is accepted and
                             closed at once while `open` of its connections
                             are already open; counts connections, not
                             requests (nth and request do not apply)
Several faults may be active; clear_faults removes them all.
"""

import threading

KINDS = {
    "drop": {},
    "delay": {"ms": 100},
    "length": {"delta": 1},
    "crc": {},
    "error": {"code": None},
    "reply": {"hex": ""},
    "close": {},
    "stall": {},
    "split": {"k": 1, "ms": 50},
    "trickle": {"ms": 100},
    "damage": {"at": 7, "mask": 0xFF},
    "truncate": {"k": 1},
    "double": {"ms": 0},
    "unnumbered": {},
    "busy": {"open": 1},
}


class Plan:
    """What happens to one reply."""

    def __init__(self):
        self.drop = False
        self.delay_ms = 0
        self.length_delta = 0
        self.bad_crc = False
        self.error_code = None
        self.reply = None  # a reply body in place of the served one
        self.close = False
        self.split = None  # (k, ms)
        self.trickle_ms = None
        self.damage = []  # (at, mask)
        self.truncate = None
        self.double_ms = None  # the reply's copy follows after this many ms
        self.unnumbered = False


class Fault:
    def __init__(self, kind, nth, service, code, params):
        self.kind = kind
        self.nth = nth
        self.service = service
        self.code = code
        self.params = params
        self.seen = 0

    def hits(self, service, code):
        if self.service is not None and self.service != service:
            return False
        if self.code is not None and self.code != code:
            return False
        self.seen += 1
        if self.kind == "stall":
            return self.seen >= self.nth
        return self.nth == 0 or self.seen == self.nth


class Faults:
    def __init__(self):
        self.lock = threading.Lock()
        self.active = []

    def add(self, request):
        """Adds a fault from its control request; returns an error text or None."""
        kind = request.get("kind")
        if kind not in KINDS:
            return "unknown fault kind %r" % (kind,)
        try:
            nth = int(request.get("nth", 0))
            code = request.get("request")
            code = None if code is None else int(code) & 0xFF
            params = {name: request.get(name, default) for name, default in KINDS[kind].items()}
            for name, value in params.items():
                if name == "hex":
                    params[name] = bytes.fromhex(value)
                elif value is not None:
                    params[name] = int(value)
        except (TypeError, ValueError):
            return "fault parameters must be integers, hex a text of hex digits"
        if nth < 0:
            return "nth must not be negative"
        if kind == "busy" and params["open"] < 0:
            return "open must not be negative"
        if kind == "reply" and not params["hex"]:
            return "a reply needs at least one byte"
        with self.lock:
            self.active.append(Fault(kind, nth, request.get("service"), code, params))
        return None

    def clear(self):
        with self.lock:
            self.active.clear()

    def turns_away(self, service, open_count):
        """Whether a new connection to a service, which has open_count
        connections open, is closed at once."""
        with self.lock:
            return any(f.kind == "busy" and f.service in (None, service) and open_count >= f.params["open"]
                       for f in self.active)

    def plan(self, service, code):
        """The plan for the reply to the next request of a service."""
        plan = Plan()
        with self.lock:
            for fault in self.active:
                if fault.kind == "busy" or not fault.hits(service, code):
                    continue
                p = fault.params
                if fault.kind in ("drop", "stall"):
                    plan.drop = True
                elif fault.kind == "delay":
                    plan.delay_ms += p["ms"]
                elif fault.kind == "length":
                    plan.length_delta += p["delta"]
                elif fault.kind == "crc":
                    plan.bad_crc = True
                elif fault.kind == "error":
                    plan.error_code = (code | 0x80) if p["code"] is None else p["code"] & 0xFF
                elif fault.kind == "reply":
                    plan.reply = p["hex"]
                elif fault.kind == "close":
                    plan.close = True
                elif fault.kind == "split":
                    plan.split = (p["k"], p["ms"])
                elif fault.kind == "trickle":
                    plan.trickle_ms = p["ms"]
                elif fault.kind == "damage":
                    plan.damage.append((p["at"], p["mask"]))
                elif fault.kind == "truncate":
                    plan.truncate = p["k"]
                elif fault.kind == "double":
                    plan.double_ms = p["ms"]
                elif fault.kind == "unnumbered":
                    plan.unnumbered = True
        return plan
