#pragma once

// Frame checksums of the controller protocol, shared by every codec variant
// and the console's frame layer.

#include <cstdint>

namespace cnc {

// CRC-16/MODBUS (reflected 0xA001, initial 0xFFFF, no final XOR); 0xFFFF for
// an empty run. On the wire it stands low byte first.
uint16_t crc16(const char* data, int length);

// Two's complement of the byte sum.
uint8_t lrc8(const char* data, int length);

}  // namespace cnc
