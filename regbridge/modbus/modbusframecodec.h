#pragma once

// Modbus RTU and Modbus TCP framing of the Modbus master. RTU: station byte,
// PDU, CRC-16 (put in front by the caller: the station byte). TCP: a 7-byte
// MBAP header that repeats the last received header, with the length field
// (PDU length + 1) high byte first. Owns no buffers.

#include <QByteArray>

#include <cstdint>

class ModbusFrameCodec
{
public:
    enum Mode { RtuMode = 0, TcpMode = 2 };
    static constexpr int MbapSize = 7;

    ModbusFrameCodec();

    void setMode(int mode);
    int mode() const;

    // The frame ready for the wire: RTU appends the CRC, TCP puts the header
    // in front; other modes pass it through.
    QByteArray pack(QByteArray frame);
    // The PDU of a received frame; empty when it is too short or fails its
    // CRC or length check. Other modes pass it through.
    QByteArray unpack(QByteArray frame);
    // Raw-buffer form of unpack: shortens *length to the payload and returns
    // where it starts, or -1 on a failed check.
    int unpackInPlace(char* buffer, int* length);

    // CRC-16/MODBUS; the low byte of the result goes first on the wire.
    static uint16_t crc16(const char* data, int length);
    // Modbus ASCII check: two's complement of the 8-bit sum.
    static int lrc(const char* data, int length);
    static uint16_t word2BigEndian(uint16_t word);
    static uint16_t word2LittleEndian(uint16_t word);
    // The station byte of the last RTU frame that passed its check.
    int lastStation() const { return m_lastStation; }

    // Order of the two CRC bytes: true low byte first (the Modbus order).
    bool crcLowFirst = true;
    // 0 RTU, 2 TCP; any other value passes frames through unchanged.
    int frameMode = TcpMode;
    // The header of the next TCP request, in wire order.
    uint8_t mdTcpMbap[MbapSize] = {};

private:
    uint16_t receivedCrc(const uint8_t* tail) const;
    // TCP: the header's length matches the frame size in either byte order.
    bool tcpSizeMatches(int size);

    uint8_t m_lastStation = 0;
};
