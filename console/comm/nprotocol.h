#pragma once

// Console frame layer: wraps outgoing PDUs into frames for the wire and
// unwraps incoming frames into PDUs. Serial frames are the slave address, the
// PDU and a CRC-16; TCP frames a 7-byte header and the PDU.

#include <QByteArray>
#include <QObject>

#include <cstdint>

class NProtocol : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QByteArray pack(QByteArray pdu) = 0;
    // An empty result means the frame was rejected.
    virtual QByteArray unpack(QByteArray frame) = 0;

    // Request numbers, where the framing carries them: the number of the
    // frame last packed and the one the last frame unpacked carried; -1
    // where there are none.
    virtual int sentId() const { return -1; }
    virtual int replyId() const { return -1; }
};

class NModbusProtocol : public NProtocol
{
    Q_OBJECT
public:
    enum Mode { SerialMode = 0, PlainMode = 1, TcpMode = 2, SerialSendMode = 3 };

    static constexpr int TcpHeaderSize = 7;

    using NProtocol::NProtocol;

    void setMode(int mode) { m_mode = mode; }
    int mode() const { return m_mode; }

    QByteArray pack(QByteArray pdu) override;
    QByteArray unpack(QByteArray frame) override;

    // CRC-16/MODBUS; 0xFFFF for an empty run.
    static uint16_t crc16(const char* data, int16_t length);

    int sentId() const override;
    int replyId() const override;

private:
    QByteArray unwrapped(const char* pdu, int size);

    int m_mode = TcpMode;
    // Transaction id, protocol id, length, unit id: as the last TCP reply
    // carried them, byte for byte; each request goes with a transaction id
    // of its own (never 0), so that a controller that echoes it tells its
    // replies apart.
    unsigned char m_header[TcpHeaderSize] = {};
    uint16_t m_lastId = 0;
    int m_replyId = -1;
    unsigned char m_slaveAddress = 1;
    // The buffers of the last frame packed and the last PDU unwrapped.
    QByteArray m_packed;
    QByteArray m_unpacked;
};
