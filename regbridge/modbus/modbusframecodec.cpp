/*
 * Wraps requests for a serial or TCP link and unwraps what comes back, choosing the layout by
 * frameMode. On TCP both directions share mdTcpMbap: unpacking copies the received header into it,
 * and pack sends that header with a new length field, so a caller that needs other ids must set
 * the bytes before packing. On RTU the CRC guards the frame, and lastStation changes when unpack
 * accepts one.
 */
#include "modbusframecodec.h"

#include "modbuslog.h"
#include "checksum.h"

#include <algorithm>

ModbusFrameCodec::ModbusFrameCodec() = default;

void ModbusFrameCodec::setMode(int mode)
{
    frameMode = mode;
}

int ModbusFrameCodec::mode() const
{
    return frameMode;
}

uint16_t ModbusFrameCodec::crc16(const char* data, int length)
{
    // The length is taken modulo 65536.
    const auto count = int(uint16_t(length));
    qCDebug(modbusLog) << "usDataLen=" << count;
    const uint16_t crc = cnc::crc16(data, count);
    qCDebug(modbusLog) << "uchCRCHi=" << QString::number(crc >> 8, 16) << "uchCRCLo="
                       << QString::number(crc & 0xFF, 16) << "usDataLen=" << count;
    return crc;
}

int ModbusFrameCodec::lrc(const char* data, int length)
{
    return cnc::lrc8(data, length);
}

uint16_t ModbusFrameCodec::word2BigEndian(uint16_t word)
{
    return uint16_t(word << 8 | word >> 8);
}

uint16_t ModbusFrameCodec::word2LittleEndian(uint16_t word)
{
    return uint16_t(word << 8 | word >> 8);
}

uint16_t ModbusFrameCodec::receivedCrc(const uint8_t* tail) const
{
    // With crcLowFirst, the bytes 34 12 (hex) read as 0x1234; without it as 0x3412.
    return crcLowFirst ? uint16_t(tail[0] | tail[1] << 8) : uint16_t(tail[1] | tail[0] << 8);
}

QByteArray ModbusFrameCodec::pack(QByteArray frame)
{
    switch (frameMode) {
    case RtuMode: {
        const uint16_t crc = crc16(frame.constData(), frame.size());
        const char lo = char(crc & 0xFF);
        const char hi = char(crc >> 8);
        frame.append(crcLowFirst ? lo : hi);
        frame.append(crcLowFirst ? hi : lo);
        return frame;
    }
    case TcpMode: {
        // The field counts the unit byte, which sits in the header, as well as the PDU: 5 PDU
        // bytes give 6.
        const auto length = uint16_t(frame.size() + 1);
        mdTcpMbap[4] = uint8_t(length >> 8);
        mdTcpMbap[5] = uint8_t(length & 0xFF);
        return QByteArray(reinterpret_cast<const char*>(mdTcpMbap), MbapSize) + frame;
    }
    default:
        return frame;
    }
}

bool ModbusFrameCodec::tcpSizeMatches(int size)
{
    // Header bytes 00 06 read here as 1536 and swapped as 6; a 12-byte frame has 6 bytes after the
    // length field, so it matches.
    const int lowFirst = mdTcpMbap[4] | mdTcpMbap[5] << 8;
    const int highFirst = word2BigEndian(uint16_t(lowFirst));
    if (size - 6 == lowFirst || size - 6 == highFirst)
        return true;
    qCDebug(modbusLog) << "Error:recive size error: mdTcpMbap.length=" << lowFirst
                       << "word2BigEndian(mdTcpMbap.length)=" << highFirst
                       << "word2LittleEndian(mdTcpMbap.length)=" << word2LittleEndian(uint16_t(lowFirst))
                       << "recSize=" << size - 6;
    return false;
}

QByteArray ModbusFrameCodec::unpack(QByteArray frame)
{
    switch (frameMode) {
    case RtuMode: {
        const int n = frame.size();
        if (n < 3)
            return QByteArray();
        const auto* bytes = reinterpret_cast<const uint8_t*>(frame.constData());
        const uint16_t received = receivedCrc(bytes + n - 2);
        const uint16_t computed = crc16(frame.constData(), n - 2);
        if (received != computed) {
            qCDebug(modbusLog) << "CRC Error!value.wordType =" << received << "CRC=" << computed;
            return QByteArray();
        }
        m_lastStation = bytes[0];
        // Leaves out the station byte and the two CRC bytes: an 8-byte frame gives a 5-byte PDU.
        return frame.mid(1, n - 3);
    }
    case TcpMode:
        if (frame.size() < MbapSize)
            return QByteArray();
        // Copied before the length check, because tcpSizeMatches reads the length from mdTcpMbap.
        std::copy_n(frame.constData(), MbapSize, reinterpret_cast<char*>(mdTcpMbap));
        if (!tcpSizeMatches(frame.size()))
            return QByteArray();
        return frame.mid(MbapSize);
    default:
        return frame;
    }
}

int ModbusFrameCodec::unpackInPlace(char* buffer, int* length)
{
    const int n = *length;
    switch (frameMode) {
    case RtuMode: {
        if (n <= 2)
            return -1;
        const auto* tail = reinterpret_cast<const uint8_t*>(buffer + n - 2);
        const auto received = uint16_t(tail[0] | tail[1] << 8);
        const uint16_t computed = crc16(buffer, n - 2);
        if (received != computed) {
            qCDebug(modbusLog) << "CRC Error!value.wordType =" << received << "CRC=" << computed;
            return -1;
        }
        *length = n - 2;
        // The payload starts at the station byte, which unpack cuts off, and m_lastStation is not
        // set here.
        return 0;
    }
    case TcpMode:
        // Lets 7 bytes or more through, enough for the whole header to be copied.
        if (n <= 6)
            return -1;
        std::copy_n(buffer, MbapSize, reinterpret_cast<char*>(mdTcpMbap));
        if (!tcpSizeMatches(n)) {
            *length = 0;
            return -1;
        }
        *length = n - MbapSize;
        return MbapSize;
    default:
        // Unlike unpack, other modes are refused here.
        return -1;
    }
}
