#include "nprotocol.h"

#include "checksum.h"

#include <algorithm>
#include <cstdint>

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
