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

QByteArray NModbusProtocol::pack(QByteArray pdu)
{
    switch (m_mode) {
    case TcpMode: {
        const uint16_t length = uint16_t(pdu.size()) + 1;
        m_header[4] = uint8_t(length & 0xFF);
        m_header[5] = uint8_t(length >> 8);
        // Polls repeat: the frame of the last identical request is reused.
        const int size = TcpHeaderSize + pdu.size();
        if (m_packed.size() == size && std::memcmp(m_packed.constData(), m_header, TcpHeaderSize) == 0
            && std::memcmp(m_packed.constData() + TcpHeaderSize, pdu.constData(), size_t(pdu.size())) == 0)
            return m_packed;
        m_packed = QByteArray(size, Qt::Uninitialized);
        std::memcpy(m_packed.data(), m_header, TcpHeaderSize);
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
        return unwrapped(frame.constData() + TcpHeaderSize, frame.size() - TcpHeaderSize);
    default:
        return frame;
    }
}
