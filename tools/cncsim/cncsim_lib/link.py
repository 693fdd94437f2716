"""The console's link PDUs with a channel byte, on the protocol port.

  'F' ch n addr*n           -> 'F' ch n values
  'H' ch n (addr value)*n   -> 'H' ch n (addr value)*n   (the pairs as sent)
Refusals: 0xC6 and 0xC8 (bad count, count beyond the body, invalid address;
a refused write stores nothing).

Channel rule: an address below 1000000 names an offset within the PDU's
channel and means channel * 1000000 + address; an address of 1000000 or
more already names its channel and is taken as it is. Channel 0 leaves
every address as it is. The result must pass the address rule (channels
0-16, offsets 0-169999).

'B', 'D', 'd' and 'f' PDUs have the codec's layouts (module protocol).
"""

from . import state as st
from .protocol import count_byte, handler, int32s, pack32, read_values, write_pairs


def in_channel(channel, address):
    if 0 <= address < st.CHANNEL_SPAN:
        return channel * st.CHANNEL_SPAN + address
    return address


@handler(0x46)
def channel_read(ctl, body):
    channel, count = count_byte(body, 1), count_byte(body, 2)
    addresses = [in_channel(channel, a) for a in int32s(body, 3, count)]
    return bytes([0x46, channel, count]) + read_values(ctl, addresses)


@handler(0x48)
def channel_write(ctl, body):
    channel, count = count_byte(body, 1), count_byte(body, 2)
    flat = int32s(body, 3, 2 * count)
    mapped = []
    for address, value in zip(flat[0::2], flat[1::2]):
        mapped += [in_channel(channel, address), value]
    write_pairs(ctl, mapped)
    return bytes([0x48, channel, count]) + pack32(*flat)

