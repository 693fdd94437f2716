#include "nprotocol.h"

#include "checksum.h"

#include <algorithm>
#include <cstdint>

bool NProtocol::frameComplete(const QByteArray&) const
{
    return true;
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
        QByteArray frame(reinterpret_cast<const char*>(m_header), TcpHeaderSize);
        return frame + pdu;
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
        return frame.mid(1, n - 3);
    }
    case TcpMode:
        if (frame.size() < TcpHeaderSize)
            return QByteArray();
        std::copy_n(frame.constData(), TcpHeaderSize, reinterpret_cast<char*>(m_header));
        return frame.mid(TcpHeaderSize);
    default:
        return frame;
    }
}

bool NModbusProtocol::frameComplete(const QByteArray& received) const
{
    if (m_mode != TcpMode)
        return true;
    const int n = received.size();
    if (n < TcpHeaderSize)
        return false;
    // Requests carry the length low byte first; replies are seen either way.
    const auto* bytes = reinterpret_cast<const uint8_t*>(received.constData());
    const int lowFirst = TcpHeaderSize - 1 + (bytes[4] | (bytes[5] << 8));
    const int highFirst = TcpHeaderSize - 1 + ((bytes[4] << 8) | bytes[5]);
    if (n == lowFirst || n == highFirst)
        return true;
    const int wanted = std::min({lowFirst, highFirst, TcpHeaderSize + MaxReplyPdu});
    return n >= wanted;
}
