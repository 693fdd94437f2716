"""Requests of the protocol port (TCP 60000 and serial), by command code.

Each handler takes the controller and the request body (code byte first) and
returns the reply body. The console's link PDUs share this code space
(module link). Unknown codes and malformed bodies get the request code with
bit 7 set as a one-byte error reply.

Codec requests served here:
  'A' start(4) count(4)            -> 'A' count values     (run read)
  'A' n addr*n                     -> 'A' n values         (list read)
  'B' n addr*n                     -> 'B' n values
  'D' n (addr value)*n             -> 'D' n (addr value)*n
  refusals: 0xC2 for reads, 0xC4 for writes (invalid address, bad count,
  count beyond the body); nothing is written when a write is refused.
  'd' 1 ch type name               -> 'd' 1 ch type state  (set file info)
  'd' 6 ch type name               -> 'd' 6 ch type state  (transfer state)
  'd' 2 text / 'd' 3 text          -> 'd' 2|3 state        (append / overwrite)
  'd' 4                            -> 'd' 4 0              (transfer end)
  'd' 5                            -> 'd' 5 state          (request send next)
  'd' 8 a b                        -> 'd' 8 0              (controller type)
  'f' 1                            -> 'f' 1 clock(4)       (ms since start)
  'f' 2 byte                       -> 'f' 2
  'f' 3 ch                         -> 'f' 3 ch state       (reset)
  'f' 4 ch name                    -> 'f' 4 ch state       (cycle start)
  'g' sub text                     -> 'g' sub text 0       (information)
  'c' 1 path / 'c' 2 / 'c' 3       -> 'c' 1 state / 'c' 2 size data / 'c' 3 1
                                      (open state: 1 opened, 0 no such file)
  'p'                              -> 'p' 1                (watchdog)
Error replies of the families: 0xE4 ('d'), 0xE6 ('f'), 0xE7 ('g'), 0xE3 ('c').

Text transfer states ('d' 1 kinds: wire type 1 DNC memory, 5 MDI memory,
3/4/17 a program file under its name):
  'd' 1: 0 accepted, 1 bad request, 2 a program is running (DNC only); a
         refused one leaves an earlier transfer open.
  'd' 6: as 'd' 1 would answer now (0 a transfer is allowed), changing
         nothing; with query_opens an allowed query opens the transfer as
         'd' 1 does.
  'd' 3: 0 stored, 2 stored and the DNC memory is now full, 1 no transfer.
  'd' 2: 0 stored, 2 stored and now full, 1 refused unstored (the memory
         was already full: wait with request-send-next, then resend).
  'd' 5: 0 there is room again, 1 still full, 2 no DNC transfer open.
  'f' 4: 0 started, 2 already running, 3 no such program (name "DNC"
         runs the DNC memory; an empty name is no program).
"""

import struct

from . import state as st

MAX_READ = 126   # values of one read reply that fit a 514-byte reply buffer
MAX_WRITE = 63   # pairs of one write reply that fit it
FILE_BLOCK = 240

HANDLERS = {}


def handler(code):
    def register(fn):
        HANDLERS[code] = fn
        return fn
    return register


def error(code):
    return bytes([code | 0x80])


class Refused(Exception):
    """A malformed or refused request: answered with an error reply, by
    default the request code with bit 7 set."""

    def __init__(self, code=None):
        super().__init__()
        self.code = code


def answer(ctl, body):
    """Reply body for a request body (holding the controller lock)."""
    fn = HANDLERS.get(body[0])
    if fn is None:
        return error(body[0])
    with ctl.lock:
        ctl.tick()
        try:
            return fn(ctl, body)
        except Refused as refused:
            return error(body[0] if refused.code is None else refused.code)


def int32s(data, offset, count):
    if offset + 4 * count != len(data):
        raise Refused()
    return list(struct.unpack_from("<%di" % count, data, offset))


def pack32(*values):
    return struct.pack("<%di" % len(values), *[st.to_int32(v) for v in values])


def read_values(ctl, addresses):
    if not 1 <= len(addresses) <= MAX_READ or not all(map(st.valid_address, addresses)):
        raise Refused()
    return pack32(*[ctl.get(a) for a in addresses])


def write_pairs(ctl, flat):
    pairs = list(zip(flat[0::2], flat[1::2]))
    if not 1 <= len(pairs) <= MAX_WRITE or not all(st.valid_address(a) for a, _ in pairs):
        raise Refused()
    for address, value in pairs:
        ctl.set(address, value)


def count_byte(body, index):
    if len(body) <= index:
        raise Refused()
    return body[index]


@handler(0x41)
def read_a(ctl, body):
    try:
        return run_or_list_read(ctl, body)
    except Refused:
        raise Refused(0x42)


def run_or_list_read(ctl, body):
    if len(body) == 9:
        start, count = struct.unpack_from("<ii", body, 1)
        if not 1 <= count <= MAX_READ:
            raise Refused()
        return bytes([0x41, count]) + read_values(ctl, list(range(start, start + count)))
    count = count_byte(body, 1)
    return bytes([0x41, count]) + read_values(ctl, int32s(body, 2, count))


@handler(0x42)
def read_b(ctl, body):
    count = count_byte(body, 1)
    return bytes([0x42, count]) + read_values(ctl, int32s(body, 2, count))


@handler(0x44)
def write_d(ctl, body):
    count = count_byte(body, 1)
    flat = int32s(body, 2, 2 * count)
    write_pairs(ctl, flat)
    return bytes([0x44, count]) + pack32(*flat)


# --- 'd': text transfer ----------------------------------------------------

def file_info_state(ctl, body):
    """The state of a file information or transfer-state query: 0 the
    transfer is allowed, 1 bad request, 2 a program is running (DNC)."""
    if len(body) < 4:
        return 1
    kind, name = body[3], bytes(body[4:])
    if kind == st.TYPE_DNC:
        return 2 if ctl.dnc.running else 0
    return 0 if kind == st.TYPE_MDI or (kind in st.FILE_TYPES and name) else 1


def open_transfer(ctl, body):
    """Opens the transfer an allowed file information names; an earlier one
    that was not ended is dropped."""
    channel, kind, name = body[2], body[3], bytes(body[4:])
    if kind == st.TYPE_DNC:
        ctl.dnc.begin(channel, name)
    elif kind == st.TYPE_MDI:
        ctl.mdi = bytearray()
        ctl.mdi_channel = channel
        ctl.mdi_ended = False
    else:
        ctl.file_upload = (name, bytearray())
    ctl.target = {st.TYPE_DNC: "dnc", st.TYPE_MDI: "mdi"}.get(kind, "file")


def set_file_info(ctl, body):
    state = file_info_state(ctl, body)
    if state == 0:
        open_transfer(ctl, body)
    return state


def transfer_state(ctl, body):
    """A question only, unless the controller is told to take an allowed
    query as naming the file (control command query_opens)."""
    state = file_info_state(ctl, body)
    if state == 0 and ctl.query_opens:
        open_transfer(ctl, body)
    return state


def store_text(ctl, text, overwrite):
    if ctl.target == "mdi":
        if overwrite:
            ctl.mdi = bytearray()
        ctl.mdi += text
        return 0
    if ctl.target == "file":
        buf = ctl.file_upload[1]
        if overwrite:
            buf.clear()
        buf += text
        return 0
    if ctl.target != "dnc":
        return 1
    dnc = ctl.dnc
    if overwrite:
        dnc.overwrite(text)
    elif dnc.full():
        return 1
    else:
        dnc.text += text
    return 2 if dnc.full() else 0


def end_transfer(ctl):
    if ctl.target == "dnc":
        ctl.dnc.open = False
        ctl.dnc.ended = True
    elif ctl.target == "mdi":
        ctl.mdi_ended = True
    elif ctl.target == "file":
        name, data = ctl.file_upload
        ctl.files[name] = bytes(data)
        ctl.file_upload = None
    ctl.target = None
    ctl.tick()


def send_next_state(ctl):
    if ctl.target != "dnc" or not ctl.dnc.open:
        return 2
    return 1 if ctl.dnc.full() else 0


@handler(0x64)
def text_transfer(ctl, body):
    sub = count_byte(body, 1)
    if sub in (1, 6):
        state = set_file_info(ctl, body) if sub == 1 else transfer_state(ctl, body)
        fields = bytes(body[2:4]).ljust(2, b"\0")
        return bytes([0x64, sub]) + fields + bytes([state])
    if sub in (2, 3):
        return bytes([0x64, sub, store_text(ctl, bytes(body[2:]), sub == 3)])
    if sub == 4:
        end_transfer(ctl)
        return bytes([0x64, 4, 0])
    if sub == 5:
        return bytes([0x64, 5, send_next_state(ctl)])
    if sub == 8 and len(body) == 4:
        ctl.cnc_type = (body[2], body[3])
        return bytes([0x64, 8, 0])
    raise Refused()


# --- 'f': control, reset, cycle start ---------------------------------------

def cycle_start(ctl, channel, name):
    if channel in ctl.programs or (ctl.dnc.running and ctl.dnc.channel == channel):
        return 2
    if name == st.DNC_NAME:
        dnc = ctl.dnc
        if not dnc.text and not dnc.open:
            return 3
        if dnc.running:
            return 2
        dnc.running = True
        dnc.channel = channel
        ctl.programs[channel] = st.DNC_NAME
        return 0
    if name not in ctl.files:
        return 3
    ctl.programs[channel] = name
    return 0


@handler(0x66)
def control(ctl, body):
    sub = count_byte(body, 1)
    if sub == 1:
        return bytes([0x66, 1]) + pack32(ctl.clock_ms())
    if sub == 2 and len(body) == 3:
        ctl.control_byte = body[2]
        return bytes([0x66, 2])
    if sub == 3 and len(body) == 3:
        ctl.reset_channel(body[2])
        return bytes([0x66, 3, body[2], 0])
    if sub == 4 and len(body) >= 3:
        return bytes([0x66, 4, body[2], cycle_start(ctl, body[2], bytes(body[3:]))])
    raise Refused()


# --- 'g': information --------------------------------------------------------

@handler(0x67)
def information(ctl, body):
    sub = count_byte(body, 1)
    if sub == 5:
        channel = body[2] if len(body) > 2 else 1
        text = ctl.programs.get(channel, b"")
    elif sub in ctl.info:
        text = ctl.info[sub]
    else:
        raise Refused()
    return bytes([0x67, sub]) + text + b"\0"


# --- 'c': file read ----------------------------------------------------------

@handler(0x63)
def file_read(ctl, body):
    sub = count_byte(body, 1)
    if sub == 1:
        data = ctl.files.get(bytes(body[2:]))
        ctl.read_file = None if data is None else (data, 0)
        return bytes([0x63, 1, 1 if data is not None else 0])
    if sub == 2:
        if ctl.read_file is None:
            return bytes([0x63, 2, 0])
        data, position = ctl.read_file
        block = data[position:position + FILE_BLOCK]
        ctl.read_file = (data, position + len(block))
        return bytes([0x63, 2, len(block)]) + block
    if sub == 3:
        ctl.read_file = None
        return bytes([0x63, 3, 1])
    raise Refused()


@handler(0x70)
def watchdog(ctl, body):
    return bytes([0x70, 1])
