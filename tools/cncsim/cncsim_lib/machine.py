"""Machine commands, controller files and error texts of the client
library, on the protocol port.

Value replies (state, then 32-bit values):
  'r' 1-15, 'w' 1-3, 'q' 1-6, 't' 1-10, 'u' 1-2, 'v' 1-8, 0x82 1-13
                              -> code sub state [values]   ('v' 8: state count values)
  'x' ch n list*n             -> 'x' state v1 v2
  'y' / 0x80 / 0x81 ...       -> code state
  'p'                         -> 'p' 1                     (watchdog)
Bits: 'u' 1 ch area bit reads, 'u' 2 ch area bit value extra sets bit `bit`
of the area's words (areas 0-4: I, O, C, S, A) in the variable store.
Files:
  0x83 1 type name / 2 len data / 3  -> 0x83 sub 1         (file written on close)
  0x84 path                   -> 0x84 1 info 0  (0x84 0 0 for a missing file)
  0x85 1 ch sel               -> 0x85 1 0 "<length>" 0
  0x85 2                      -> 0x85 2 <next piece of at most 100 bytes>
  'e' sub ...                 -> 'e' sub
Error-file handshake: writing 1 or 2 to 120138 prepares the file and sets
120138 back to 0 (unless error_file_ready is off).

Control commands:
  {"cmd":"command_reply","code":C,"sub":S,"state":n,"values":[...]}
      fixed state and values for a command (sub -1: codes without sub-code)
  {"cmd":"clear_command_replies"}
  {"cmd":"cur_error","channel":c,"selector":s,"text":t}   text of 0x85
  {"cmd":"cur_error_stall","value":b}     0x85 2 replies bring no bytes
  {"cmd":"error_file_ready","value":b}    whether 120138 is reset
  {"cmd":"endless_file","value":b}        'c' 2 always sends a full block
  {"cmd":"dnc_refusal","state":n}         state of an append refused while full
"""

import struct

from . import control
from . import protocol as proto

REQUEST_VAR = 120138
CHANNEL_VAR = 120139
BIT_BASES = (32048, 32112, 32176, 32240, 32304)
CUR_ERROR_PIECE = 100

# Values each value reply carries (the count the codec expects).
VALUE_COUNTS = {
    (0x72, 10): 1, (0x72, 14): 2,
    (0x71, 2): 2, (0x71, 3): 1, (0x71, 4): 2, (0x71, 5): 1, (0x71, 6): 2,
    (0x74, 10): 3,
    (0x75, 1): 1,
    (0x76, 1): 1, (0x76, 2): 2, (0x76, 5): 1, (0x76, 6): 2, (0x76, 7): 1,
    (0x82, 3): 1, (0x82, 4): 1, (0x82, 11): 1,
}
SUB_CODED = {0x72: 15, 0x77: 3, 0x71: 6, 0x74: 10, 0x75: 2, 0x76: 8, 0x82: 13}


class MachineState:
    def __init__(self):
        self.replies = {}  # (code, sub) -> (state, values)
        self.cur_errors = {}  # (channel, selector) -> bytes
        self.cur_error_pending = b""
        self.cur_error_stall = False
        self.error_file_ready = True
        self.endless_file = False
        self.dnc_refusal = None
        self.bin_file = None  # (name, bytearray)


def machine(ctl):
    state = getattr(ctl, "machine", None)
    if state is None:
        state = ctl.machine = MachineState()
    return state


def fixed(ctl, code, sub, default_state, default_values):
    return machine(ctl).replies.get((code, sub), (default_state, default_values))


def args(body, offset):
    n = (len(body) - offset) // 4
    return list(struct.unpack_from("<%di" % n, body, offset)) if n > 0 else []


def bit_word(channel, area, bit):
    return channel * 1000000 + BIT_BASES[area] + bit // 32


def sub_coded(ctl, body):
    code = body[0]
    sub = proto.count_byte(body, 1)
    if not 1 <= sub <= SUB_CODED[code]:
        raise proto.Refused()
    values_in = args(body, 2)
    count = VALUE_COUNTS.get((code, sub), 0)
    default = [11, 22, 33][:count]
    if code == 0x75 and len(values_in) >= 3 and 0 <= values_in[1] < len(BIT_BASES) and values_in[2] >= 0:
        channel, area, bit = values_in[:3]
        word = bit_word(channel, area, bit)
        if sub == 1:
            default = [(ctl.get(word) >> (bit % 32)) & 1]
        elif len(values_in) >= 4:
            mask = 1 << (bit % 32)
            current = ctl.get(word) & 0xFFFFFFFF
            ctl.set(word, current | mask if values_in[3] else current & ~mask)
    if code == 0x76 and sub == 8:
        default = [100, 200, 300, 400]
    state, values = fixed(ctl, code, sub, 0, default)
    if code == 0x76 and sub == 8:
        return bytes([code, sub, state & 0xFF, len(values)]) + proto.pack32(*values)
    return bytes([code, sub, state & 0xFF]) + proto.pack32(*values[:count])


for _code in SUB_CODED:
    proto.handler(_code)(sub_coded)


@proto.handler(0x78)
def input_bits(ctl, body):
    state, values = fixed(ctl, 0x78, -1, 0, [11, 22])
    return bytes([0x78, state & 0xFF]) + proto.pack32(*(values + [0, 0])[:2])


def plain_state(ctl, body):
    state, _ = fixed(ctl, body[0], -1, 0, [])
    return bytes([body[0], state & 0xFF])


for _code in (0x79, 0x80, 0x81):
    proto.handler(_code)(plain_state)


@proto.handler(0x70)
def watchdog(ctl, body):
    state, _ = fixed(ctl, 0x70, -1, 1, [])
    return bytes([0x70, state & 0xFF])


@proto.handler(0x83)
def bin_file(ctl, body):
    sub = proto.count_byte(body, 1)
    m = machine(ctl)
    if sub == 1 and len(body) >= 6:
        name = bytes(body[6:]).split(b"\0")[0]
        if not name:
            # No file is made without a name: the open fails.
            m.bin_file = None
            return bytes([0x83, 1, 0])
        m.bin_file = (name, bytearray())
    elif sub == 2 and len(body) >= 6 and m.bin_file:
        length = struct.unpack_from("<i", body, 2)[0]
        m.bin_file[1].extend(body[6:6 + max(0, length)])
    elif sub == 3 and m.bin_file:
        ctl.files[m.bin_file[0]] = bytes(m.bin_file[1])
        m.bin_file = None
    elif sub not in (1, 2, 3):
        raise proto.Refused()
    state, _ = fixed(ctl, 0x83, sub, 1, [])
    return bytes([0x83, sub, state & 0xFF])


@proto.handler(0x84)
def file_information(ctl, body):
    path = bytes(body[1:])
    data = ctl.files.get(path)
    if data is None:
        return bytes([0x84, 0, 0])
    info = b"size=%d" % len(data)
    return bytes([0x84, 1]) + info + b"\0"


@proto.handler(0x85)
def current_error(ctl, body):
    sub = proto.count_byte(body, 1)
    m = machine(ctl)
    if sub == 1:
        key = (body[2] if len(body) > 2 else 0, body[3] if len(body) > 3 else 0)
        m.cur_error_pending = m.cur_errors.get(key, b"")
        state, _ = fixed(ctl, 0x85, 1, 0, [])
        return bytes([0x85, 1, state & 0xFF]) + str(len(m.cur_error_pending)).encode() + b"\0"
    if sub == 2:
        if m.cur_error_stall:
            return bytes([0x85, 2])
        piece, m.cur_error_pending = m.cur_error_pending[:CUR_ERROR_PIECE], m.cur_error_pending[CUR_ERROR_PIECE:]
        return bytes([0x85, 2]) + piece
    raise proto.Refused()


@proto.handler(0x65)
def binary_read(ctl, body):
    return bytes([0x65, proto.count_byte(body, 1)])


_plain_write = proto.HANDLERS[0x44]
_plain_file_read = proto.HANDLERS[0x63]
_plain_text = proto.HANDLERS[0x64]


@proto.handler(0x44)
def write_with_handshake(ctl, body):
    reply = _plain_write(ctl, body)
    request = ctl.get(REQUEST_VAR)
    if request in (1, 2) and machine(ctl).error_file_ready:
        ctl.set(REQUEST_VAR, 0)
    return reply


@proto.handler(0x63)
def file_read(ctl, body):
    sub = proto.count_byte(body, 1)
    if sub == 2 and machine(ctl).endless_file:
        return bytes([0x63, 2, 200]) + b"E" * 200
    return _plain_file_read(ctl, body)


@proto.handler(0x64)
def text_with_refusal(ctl, body):
    reply = _plain_text(ctl, body)
    refusal = machine(ctl).dnc_refusal
    if refusal is not None and len(body) > 1 and body[1] == 2 and reply[2] == 1 and ctl.target == "dnc":
        return reply[:2] + bytes([refusal])
    return reply


def _flag(request):
    return bool(request.get("value", True))


def cmd_command_reply(ctx, request):
    values = request.get("values", [])
    if not isinstance(values, list):
        raise control.ControlError("'values' must be a list")
    key = (control._int(request, "code"), control._int(request, "sub", -1))
    machine(ctx.ctl).replies[key] = (control._int(request, "state", 0), [int(v) for v in values])
    return {}


def cmd_clear_command_replies(ctx, request):
    machine(ctx.ctl).replies.clear()
    return {}


def cmd_cur_error(ctx, request):
    key = (control._int(request, "channel"), control._int(request, "selector"))
    machine(ctx.ctl).cur_errors[key] = control._bytes(request, "text")
    return {}


def cmd_cur_error_stall(ctx, request):
    machine(ctx.ctl).cur_error_stall = _flag(request)
    return {}


def cmd_error_file_ready(ctx, request):
    machine(ctx.ctl).error_file_ready = _flag(request)
    return {}


def cmd_endless_file(ctx, request):
    machine(ctx.ctl).endless_file = _flag(request)
    return {}


def cmd_dnc_refusal(ctx, request):
    machine(ctx.ctl).dnc_refusal = control._int(request, "state")
    return {}


control.COMMANDS.update({name[4:]: fn for name, fn in globals().items() if name.startswith("cmd_")})
