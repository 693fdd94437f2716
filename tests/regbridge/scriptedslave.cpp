#include "scriptedslave.h"

#include "qextserialport.h"

#include <QTcpSocket>
#include <QTimer>

namespace {

constexpr int MbapSize = 7;
// The unit and protocol id this slave answers to over TCP.
constexpr int OwnUnit = 0;
constexpr int ModbusProtocol = 0;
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

// An RTU frame: the bytes and their CRC, low byte first.
QByteArray withCrc(const QByteArray& bytes)
{
    const uint16_t crc = crc16(bytes);
    return bytes + char(crc & 0xFF) + char(crc >> 8);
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

void ScriptedSlave::setLag(int lagMs, bool writesOnly, bool oneAfterTheOther)
{
    m_lagMs = lagMs;
    m_lagWritesOnly = writesOnly;
    m_oneAfterTheOther = oneAfterTheOther;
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
        if (word(header, 2) != ModbusProtocol || uint8_t(header[6]) != OwnUnit) {
            ++m_misdirected;
            continue;
        }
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
        serve(request.mid(1, RtuRequestSize - 3),
              [this](const QByteArray& reply) { return withCrc(char(m_station) + reply); });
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
        ++m_writes[reg];
        return pdu;
    }
    const int value = registers.value(reg);
    return QByteArray("\x03\x02", 2) + char(value >> 8) + char(value & 0xFF);
}

void ScriptedSlave::serve(const QByteArray& pdu, const Framer& frame)
{
    if (m_silent)
        return;
    if (m_lagMs > 0 || !m_nextLags.isEmpty()) {
        serveLate(pdu, frame);
        return;
    }
    const bool armed = !m_fired && uint8_t(pdu[0]) == m_armedFunction && word(pdu, 1) == m_armedReg;
    if (!armed) {
        reply(pdu, answer(pdu, false), frame);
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

void ScriptedSlave::serveLate(const QByteArray& pdu, const Framer& frame)
{
    if (m_oneAfterTheOther || !m_nextLags.isEmpty()) {
        m_waiting.append({pdu, frame});
        m_mostWaiting = qMax(m_mostWaiting, m_waiting.size() - (m_busy ? 0 : 1));
        if (!m_busy)
            takeNextWaiting();
        return;
    }
    m_mostWaiting = qMax(m_mostWaiting, m_inService++);
    const QByteArray answered = answer(pdu, false);
    QTimer::singleShot(lagOf(pdu), this, [this, pdu, answered, frame] {
        --m_inService;
        reply(pdu, answered, frame);
    });
}

int ScriptedSlave::lagOf(const QByteArray& pdu) const
{
    return m_lagWritesOnly && uint8_t(pdu[0]) != 0x06 ? 0 : m_lagMs;
}

void ScriptedSlave::takeNextWaiting()
{
    if (m_waiting.isEmpty())
        return;
    const auto next = m_waiting.takeFirst();
    m_busy = true;
    const QByteArray answered = answer(next.first, false);
    const int lag = m_nextLags.isEmpty() ? lagOf(next.first) : m_nextLags.takeFirst();
    QTimer::singleShot(lag, this, [this, next, answered] {
        m_busy = false;
        reply(next.first, answered, next.second);
        takeNextWaiting();
    });
}

void ScriptedSlave::reply(const QByteArray& pdu, const QByteArray& answered, const Framer& frame)
{
    if (m_stray == NoStray) {
        send(frame(answered));
        return;
    }
    QByteArray stray = answered;
    if (uint8_t(pdu[0]) == 0x03)
        stray = QByteArray("\x03\x02", 2) + char(StrayValue >> 8) + char(StrayValue & 0xFF);
    send(strayOf(frame(stray)));
    QTimer::singleShot(StrayGapMs, this, [this, answered, frame] { send(frame(answered)); });
}

QByteArray ScriptedSlave::strayOf(QByteArray frame) const
{
    if (m_port) {
        frame[0] = char(m_station + 1);
        frame.chop(2);
        return withCrc(frame);
    }
    if (m_stray == OtherUnit)
        frame[6] = char(StrayUnit);
    else
        frame[3] = char(ModbusProtocol + 1);
    return frame;
}

void ScriptedSlave::send(const QByteArray& bytes)
{
    if (m_port)
        m_port->write(bytes);
    else if (m_client)
        m_client->write(bytes);
}
