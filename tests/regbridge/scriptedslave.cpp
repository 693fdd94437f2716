#include "scriptedslave.h"

#include "qextserialport.h"

#include <QTcpSocket>
#include <QTimer>

namespace {

constexpr int MbapSize = 7;
// Every request of the master is station, function, two words and a CRC.
constexpr int RtuRequestSize = 8;

// CRC-16/MODBUS, bit by bit: independent of the code under test.
uint16_t crc16(const QByteArray& bytes)
{
    uint16_t crc = 0xFFFF;
    for (char c : bytes) {
        crc ^= uint8_t(c);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

int word(const QByteArray& bytes, int at)
{
    return uint8_t(bytes[at]) << 8 | uint8_t(bytes[at + 1]);
}

}  // namespace

ScriptedSlave::ScriptedSlave()
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        m_client = m_server.nextPendingConnection();
        m_pending.clear();
        connect(m_client, &QTcpSocket::readyRead, this, &ScriptedSlave::onTcpData);
    });
}

ScriptedSlave::~ScriptedSlave()
{
    delete m_port;
}

bool ScriptedSlave::listenTcp(const QString& host, int port)
{
    return m_server.listen(QHostAddress(host), quint16(port));
}

bool ScriptedSlave::openRtu(const QString& device, int station)
{
    m_station = station;
    m_port = new QextSerialPort(device, QextSerialPort::EventDriven);
    m_port->setBaudRate(BAUD115200);
    connect(m_port, &QextSerialPort::readyRead, this, &ScriptedSlave::onRtuData);
    return m_port->open(QIODevice::ReadWrite);
}

void ScriptedSlave::arm(int function, int reg, Fault fault, int lateMs)
{
    m_armedFunction = function;
    m_armedReg = reg;
    m_fault = fault;
    m_lateMs = lateMs;
    m_fired = false;
}

void ScriptedSlave::onTcpData()
{
    m_pending += m_client->readAll();
    while (m_client && m_pending.size() >= MbapSize) {
        const int size = 6 + word(m_pending, 4);
        if (m_pending.size() < size)
            return;
        const QByteArray header = m_pending.left(MbapSize);
        const QByteArray pdu = m_pending.mid(MbapSize, size - MbapSize);
        m_pending.remove(0, size);
        serve(pdu, [header](const QByteArray& reply) {
            QByteArray frame = header;
            frame[4] = char((reply.size() + 1) >> 8);
            frame[5] = char((reply.size() + 1) & 0xFF);
            return frame + reply;
        });
    }
}

void ScriptedSlave::onRtuData()
{
    m_pending += m_port->readAll();
    while (m_pending.size() >= RtuRequestSize) {
        const QByteArray request = m_pending.left(RtuRequestSize);
        m_pending.remove(0, RtuRequestSize);
        const uint16_t crc = crc16(request.left(RtuRequestSize - 2));
        if (uint8_t(request[0]) != m_station || uint8_t(request[6]) != (crc & 0xFF) || uint8_t(request[7]) != crc >> 8)
            continue;
        serve(request.mid(1, RtuRequestSize - 3), [this](const QByteArray& reply) {
            QByteArray frame = char(m_station) + reply;
            const uint16_t crc = crc16(frame);
            return frame + char(crc & 0xFF) + char(crc >> 8);
        });
    }
}

QByteArray ScriptedSlave::answer(const QByteArray& pdu, bool refuse)
{
    const int function = uint8_t(pdu[0]);
    if (refuse)
        return QByteArray(1, char(function | 0x80)) + char(RefusalCode);
    const int reg = word(pdu, 1);
    if (function == 0x06) {
        registers[reg] = word(pdu, 3);
        return pdu;
    }
    const int value = registers.value(reg);
    return QByteArray("\x03\x02", 2) + char(value >> 8) + char(value & 0xFF);
}

void ScriptedSlave::serve(const QByteArray& pdu, const std::function<QByteArray(const QByteArray&)>& frame)
{
    if (m_silent)
        return;
    const bool armed = !m_fired && uint8_t(pdu[0]) == m_armedFunction && word(pdu, 1) == m_armedReg;
    if (!armed) {
        send(frame(answer(pdu, false)));
        return;
    }
    m_fired = true;
    switch (m_fault) {
    case Drop:
        if (m_client)
            m_client->abort();
        m_pending.clear();
        return;
    case Refuse:
        send(frame(answer(pdu, true)));
        return;
    case Lose:
        answer(pdu, false);
        return;
    case Late: {
        const QByteArray reply = frame(answer(pdu, false));
        QTimer::singleShot(m_lateMs, this, [this, reply] { send(reply); });
        return;
    }
    case Twice: {
        const QByteArray reply = frame(answer(pdu, false));
        send(reply);
        QTimer::singleShot(CopyGapMs, this, [this, reply] { send(reply); });
        return;
    }
    }
}

void ScriptedSlave::send(const QByteArray& bytes)
{
    if (m_port)
        m_port->write(bytes);
    else if (m_client)
        m_client->write(bytes);
}
