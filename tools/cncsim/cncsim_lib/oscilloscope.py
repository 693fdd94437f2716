"""Oscilloscope service of the protocol port.

  'i' 1 probe axis type       -> 'i' 1 1                 select a probe's signal
  'i' 2 enable                -> 'i' 2 1                 transmission on (1) or off (0)
  'i' 3 probe count           -> 'i' 3 state count values

A probe whose signal was selected delivers, while transmission is on, its
next `count` samples: sample n (counted from the moment transmission went on; it goes on at
the first enable after it was off)
is the probe's signal at n sampling periods; the period is the controller's
variable 1143821 in microseconds (at least 1 ms). The buffer never runs dry,
so a client that fetches faster than real time gets samples faster. With
transmission off a selected probe has no samples (state 0, count 0). A probe
never selected answers probe * 1000 + i for i = 0 .. count-1. With a block
size set ("scope_block") every point reply carries that many samples instead
of the count asked, fewer or more, as a controller that sends what it holds.
A fixed reply set with the control command "command_reply" (code 0x69) wins
over all this.

Signals per probe (defaults: three sines and a step):
  sine: round(amplitude * sin(2 pi hz t + phase degrees))
  step: 0 before `at` seconds, amplitude from then on
  ramp: the sample number n itself

Control commands:
  {"cmd":"scope"}   -> {"ok":true,"enabled":b,"axes":[[axis,type]|null]*4,
                        "delivered":[n]*4,"period_ms":n}
  {"cmd":"scope_signal","probe":k,"kind":"sine"|"step"|"ramp",
   "amplitude":a,"hz":f,"phase":deg,"at":s}
  {"cmd":"scope_block","samples":n}  samples per point reply (1 to 255);
                                     0 or absent: the count asked
"""

import math

from . import control
from . import protocol as proto
from .machine import args, machine

PERIOD_VAR = 1143821
PROBES = 4

DEFAULT_SIGNALS = [
    {"kind": "sine", "amplitude": 1000, "hz": 1.0, "phase": 0, "at": 0},
    {"kind": "sine", "amplitude": 2000, "hz": 2.0, "phase": 90, "at": 0},
    {"kind": "sine", "amplitude": 500, "hz": 0.5, "phase": 45, "at": 0},
    {"kind": "step", "amplitude": 1500, "hz": 0, "phase": 0, "at": 0.5},
]


class ScopeState:
    def __init__(self):
        self.enabled = False
        self.axes = [None] * PROBES
        self.next = [0] * PROBES
        self.signals = [dict(s) for s in DEFAULT_SIGNALS]
        self.block = 0


def scope(ctl):
    state = getattr(ctl, "scope", None)
    if state is None:
        state = ctl.scope = ScopeState()
    return state


def period_ms(ctl):
    return max(1, ctl.get(PERIOD_VAR) // 1000)


def sample(signal, n, period):
    t = n * period / 1000.0
    kind = signal["kind"]
    if kind == "ramp":
        return n
    if kind == "step":
        return int(signal["amplitude"]) if t >= signal["at"] else 0
    x = signal["amplitude"] * math.sin(2 * math.pi * signal["hz"] * t + math.radians(signal["phase"]))
    return int(math.floor(x + 0.5))


@proto.handler(0x69)
def oscilloscope(ctl, body):
    sub = proto.count_byte(body, 1)
    fixed = machine(ctl).replies.get((0x69, sub))
    s = scope(ctl)
    if sub == 1:
        probe, axis, kind = (args(body, 2) + [0, 0, 0])[:3]
        if 0 <= probe < PROBES:
            s.axes[probe] = [axis, kind]
        return bytes([0x69, 1, (fixed[0] if fixed else 1) & 0xFF])
    if sub == 2:
        enable = (args(body, 2) + [0])[0]
        if enable and not s.enabled:
            s.next = [0] * PROBES
        s.enabled = bool(enable)
        return bytes([0x69, 2, (fixed[0] if fixed else 1) & 0xFF])
    if sub != 3:
        raise proto.Refused()
    probe, count = (args(body, 2) + [0, 0])[:2]
    count = max(0, count)
    if s.block:
        count = s.block
    if fixed:
        state, values = fixed
    elif not 0 <= probe < PROBES or s.axes[probe] is None:
        state, values = 1, [probe * 1000 + i for i in range(count)]
    elif not s.enabled:
        state, values = 0, []
    else:
        period = period_ms(ctl)
        first = s.next[probe]
        values = [sample(s.signals[probe], n, period) for n in range(first, first + count)]
        s.next[probe] = first + count
        state = 1
    return bytes([0x69, 3, state & 0xFF, len(values)]) + proto.pack32(*values)


def cmd_scope(ctx, request):
    with ctx.ctl.lock:
        s = scope(ctx.ctl)
        return {"enabled": s.enabled, "axes": s.axes, "delivered": s.next, "period_ms": period_ms(ctx.ctl)}


def cmd_scope_signal(ctx, request):
    probe = control._int(request, "probe")
    if not 0 <= probe < PROBES:
        raise control.ControlError("probe must be 0 to 3")
    kind = request.get("kind", "sine")
    if kind not in ("sine", "step", "ramp"):
        raise control.ControlError("unknown signal kind %r" % (kind,))
    with ctx.ctl.lock:
        signal = scope(ctx.ctl).signals[probe]
        signal["kind"] = kind
        for key in ("amplitude", "hz", "phase", "at"):
            if key in request:
                signal[key] = float(request[key])
    return {}


def cmd_scope_block(ctx, request):
    samples = control._int(request, "samples", 0)
    if not 0 <= samples <= 255:
        raise control.ControlError("samples must be 0 to 255")
    with ctx.ctl.lock:
        scope(ctx.ctl).block = samples
    return {}


control.COMMANDS.update({"scope": cmd_scope, "scope_signal": cmd_scope_signal, "scope_block": cmd_scope_block})
