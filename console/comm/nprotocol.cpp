/*
 * Wraps request PDUs into frames and strips reply frames back to PDUs, with m_mode choosing the
 * framing both ways. In TCP mode the two directions share m_header: unpack stores the reply's
 * header there, and pack builds the next one from it with a new transaction id and length. sentId
 * and replyId hold only the latest numbers, so a caller matching replies to requests reads them
 * before the next pack or unpack.
 */
#include "nprotocol.h"

#include "checksum.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {
constexpr int kUnwrapReserve = 520;
}  // namespace

QByteArray NModbusProtocol::unwrapped(const char* pdu, int size)
{
    // Left to the caller once it has let go of the last PDU, the buffer is
    // reused; a PDU still held elsewhere keeps its bytes.
    if (m_unpacked.capacity() < kUnwrapReserve)
        m_unpacked.reserve(kUnwrapReserve);
    m_unpacked.resize(size);
    std::memcpy(m_unpacked.data(), pdu, size_t(size));
    return m_unpacked;
}

uint16_t NModbusProtocol::crc16(const char* data, int16_t length)
{
    return cnc::crc16(data, length);
}

int NModbusProtocol::sentId() const
{
    return m_mode == TcpMode && m_lastId != 0 ? m_lastId : -1;
}

int NModbusProtocol::replyId() const
{
    return m_mode == TcpMode ? m_replyId : -1;
}

QByteArray NModbusProtocol::pack(QByteArray pdu)
{
    switch (m_mode) {
    case TcpMode: {
        // The length counts the unit id, the header's last byte, along with the PDU: 5 PDU bytes
        // give 6.
        const uint16_t length = uint16_t(pdu.size()) + 1;
        // After 65535 the sum wraps to 0, which sentId takes for no frame sent, so the count goes
        // on at 1.
        m_lastId = uint16_t(m_lastId + 1) == 0 ? 1 : uint16_t(m_lastId + 1);
        unsigned char header[TcpHeaderSize];
        std::copy_n(m_header, TcpHeaderSize, header);
        header[0] = uint8_t(m_lastId >> 8);
        header[1] = uint8_t(m_lastId & 0xFF);
        header[4] = uint8_t(length & 0xFF);
        header[5] = uint8_t(length >> 8);
        // The buffer of the last frame is reused once the caller has let
        // go of it; a frame still held elsewhere keeps its bytes.
        m_packed.resize(TcpHeaderSize + pdu.size());
        std::memcpy(m_packed.data(), header, TcpHeaderSize);
        std::memcpy(m_packed.data() + TcpHeaderSize, pdu.constData(), size_t(pdu.size()));
        return m_packed;
    }
    case SerialMode:
    case SerialSendMode: {
        QByteArray frame = char(m_slaveAddress) + pdu;
        const uint16_t crc = crc16(frame.constData(), int16_t(frame.size()));
        frame.append(char(crc & 0xFF));
        frame.append(char(crc >> 8));
        return frame;
    }
    default:
        return pdu;
    }
}

QByteArray NModbusProtocol::unpack(QByteArray frame)
{
    switch (m_mode) {
    case SerialMode: {
        const int n = frame.size();
        // Address and CRC alone make 3 bytes: such a frame gets through here but yields an empty
        // PDU, which means rejected. The upper bound keeps the length within crc16's int16_t.
        if (n < 3 || n - 2 > INT16_MAX)
            return QByteArray();
        const auto* bytes = reinterpret_cast<const uint8_t*>(frame.constData());
        const uint16_t received = uint16_t(bytes[n - 2] | (bytes[n - 1] << 8));
        if (received != crc16(frame.constData(), int16_t(n - 2)))
            return QByteArray();
        return unwrapped(frame.constData() + 1, n - 3);
    }
    case TcpMode:
        if (frame.size() < TcpHeaderSize)
            return QByteArray();
        std::copy_n(frame.constData(), TcpHeaderSize, reinterpret_cast<char*>(m_header));
        m_replyId = m_header[0] << 8 | m_header[1];
        return unwrapped(frame.constData() + TcpHeaderSize, frame.size() - TcpHeaderSize);
    // PlainMode and SerialSendMode replies pass through as they came, although SerialSendMode
    // requests are packed with address and CRC.
    default:
        return frame;
    }
}
