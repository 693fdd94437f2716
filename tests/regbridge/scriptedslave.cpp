/*
 * Plays a Modbus slave over a TCP connection or a serial port and misbehaves on demand. The two
 * receive handlers cut whole requests out of a shared buffer and pass each one to serve() with a
 * function that wraps a reply for that link. serve() picks the course: at once, late, or with the
 * armed fault. answer() then acts on the registers, and reply() and sendAnswer() lose, precede or
 * double what goes out through send(). Register changes and sent values are logged against one
 * clock, so a test can later ask what was held or sent since a given moment.
 */
#include "scriptedslave.h"

#include "qextserialport.h"

#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <limits>

namespace {

constexpr int MbapSize = 7;
// The protocol id this slave answers to over TCP.
constexpr int ModbusProtocol = 0;
// Every request of the master is station, function, two words and a CRC.
constexpr int RtuRequestSize = 8;

// CRC-16/MODBUS, bit by bit: independent of the code under test.
uint16_t crc16(const QByteArray& bytes)
{
    // The register starts at all ones; a one bit shifted out at the low end folds in the
    // bit-reversed polynomial.
    uint16_t crc = 0xFFFF;
    for (char c : bytes) {
        crc ^= uint8_t(c);
        for (int i = 0; i < 8; ++i)
            crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

// An RTU frame: the bytes and their CRC, low byte first unless `highFirst`.
QByteArray withCrc(const QByteArray& bytes, bool highFirst = false)
{
    const uint16_t crc = crc16(bytes);
    const char lo = char(crc & 0xFF);
    const char hi = char(crc >> 8);
    return bytes + (highFirst ? hi : lo) + (highFirst ? lo : hi);
}

// A header word: always high byte first.
int headerWord(const QByteArray& bytes, int at)
{
    return uint8_t(bytes[at]) << 8 | uint8_t(bytes[at + 1]);
}

}  // namespace

// The clock starts here because the times in the logs and the spike schedule count from it. A new
// connection takes the place of the one before, and the buffer is emptied so that half a request
// from the old one is not joined to the first bytes of the new.
ScriptedSlave::ScriptedSlave()
{
    m_clock.start();
    m_noiseTimer.setSingleShot(true);
    connect(&m_noiseTimer, &QTimer::timeout, this, &ScriptedSlave::sendNoise);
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
    // The host must be a numeric address, since QHostAddress does not look up names.
    return m_server.listen(QHostAddress(host), quint16(port));
}

bool ScriptedSlave::openRtu(const QString& device, int station)
{
    m_station = station;
    m_device = device;
    m_port = new QextSerialPort(device, QextSerialPort::EventDriven);
    m_port->setBaudRate(BAUD115200);
    connect(m_port, &QextSerialPort::readyRead, this, &ScriptedSlave::onRtuData);
    return m_port->open(QIODevice::ReadWrite);
}

bool ScriptedSlave::reopenRtu()
{
    // The port object stays the same, so its readyRead connection still holds; a request half
    // received before the close is forgotten.
    m_port->close();
    m_pending.clear();
    return m_port->open(QIODevice::ReadWrite);
}

void ScriptedSlave::setSpikes(int spikeMs, int everyMs)
{
    m_spikeMs = spikeMs;
    // A spike length of 0 turns spikes off whatever the interval. The first spike falls due a
    // whole interval after this call, not on the next request.
    m_spikeEveryMs = spikeMs > 0 ? everyMs : 0;
    m_lastSpikeAt = m_clock.elapsed();
}

void ScriptedSlave::arm(int function, int reg, Fault fault, int lateMs)
{
    m_armedFunction = function;
    m_armedReg = reg;
    m_fault = fault;
    m_lateMs = lateMs;
    // Arming again makes the fault ready once more; it strikes one matching request and then stays
    // spent.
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
        // The length word counts the unit byte and the PDU, but not the six bytes before them. A
        // read request has length 6, so the frame is 12 bytes: 7 of header and 5 of PDU. An
        // incomplete frame stays in the buffer until more bytes arrive.
        const int size = 6 + headerWord(m_pending, 4);
        if (m_pending.size() < size)
            return;
        const QByteArray header = m_pending.left(MbapSize);
        const QByteArray pdu = m_pending.mid(MbapSize, size - MbapSize);
        m_pending.remove(0, size);
        const int unit = uint8_t(header[6]);
        // With no units set up, any unit id is served from the common registers. Otherwise the
        // slave acts as a gateway, and an unknown unit is counted and left unanswered.
        if (headerWord(header, 2) != ModbusProtocol || (!units.isEmpty() && !units.contains(unit))) {
            ++m_misdirected;
            continue;
        }
        if (!units.isEmpty() && silentUnits.contains(unit))
            continue;
        // Remembered per request because the reply may go out after a lag, when another connection
        // may have taken over.
        const QPointer<QTcpSocket> connection = m_client;
        serve(
            pdu,
            [this, header, connection](const QByteArray& reply) {
                // A reply to a connection closed since goes nowhere.
                if (connection != m_client)
                    return QByteArray();
                // Starting from the request's header keeps its transaction id, by which the master
                // pairs reply and request.
                QByteArray frame = header;
                // The length covers the unit byte too: a 4-byte read reply gives 5.
                frame[4] = char((reply.size() + 1) >> 8);
                frame[5] = char((reply.size() + 1) & 0xFF);
                if (m_replyUnit >= 0)
                    frame[6] = char(m_replyUnit);
                if (m_replyProtocol >= 0) {
                    frame[2] = char(m_replyProtocol >> 8);
                    frame[3] = char(m_replyProtocol & 0xFF);
                }
                return frame + reply;
            },
            units.isEmpty() ? -1 : unit);
    }
}

void ScriptedSlave::onRtuData()
{
    m_pending += m_port->readAll();
    while (m_pending.size() >= RtuRequestSize) {
        // The fixed request size makes the cut possible without looking at the function. A request
        // for another station or with a wrong CRC is dropped whole, without a reply.
        const QByteArray request = m_pending.left(RtuRequestSize);
        m_pending.remove(0, RtuRequestSize);
        if (uint8_t(request[0]) != m_station || withCrc(request.left(RtuRequestSize - 2), m_crcHighFirst) != request)
            continue;
        serve(request.mid(1, RtuRequestSize - 3),
              [this](const QByteArray& reply) { return withCrc(char(m_station) + reply, m_crcHighFirst); });
    }
}

int ScriptedSlave::word(const QByteArray& bytes, int at) const
{
    const int first = uint8_t(bytes[at]);
    const int second = uint8_t(bytes[at + 1]);
    // Bytes 12 34 (hex) read as 0x1234, or as 0x3412 with the low byte first.
    return m_wordsLowFirst ? second << 8 | first : first << 8 | second;
}

void ScriptedSlave::putWord(QByteArray& bytes, int value) const
{
    const char hi = char((value >> 8) & 0xFF);
    const char lo = char(value & 0xFF);
    bytes += m_wordsLowFirst ? lo : hi;
    bytes += m_wordsLowFirst ? hi : lo;
}

QMap<int, int>& ScriptedSlave::registersOf(int unit)
{
    // Indexing adds an empty map for a unit not there yet, so the const methods look units up with
    // value() instead.
    return unit >= 0 ? units[unit] : registers;
}

void ScriptedSlave::setRegister(int reg, int value, int unit)
{
    QMap<int, int>& map = registersOf(unit);
    auto& history = m_history[qMakePair(unit, reg)];
    // The first change also notes the value held before it, from time -1. A register at 7 set to 9
    // at 300 ms gets the history (-1, 7), (300, 9).
    if (history.isEmpty())
        history.append({-1, map.value(reg)});
    history.append({m_clock.elapsed(), value});
    map[reg] = value;
}

bool ScriptedSlave::heldSince(int reg, int value, qint64 sinceMs, int unit) const
{
    const auto it = m_history.constFind(qMakePair(unit, reg));
    // A register never changed through setRegister() has no history; its present value counts as
    // held all along.
    if (it == m_history.cend())
        return (unit >= 0 ? units.value(unit) : registers).value(reg) == value;
    const auto& history = *it;
    // With the history (-1, 7), (300, 9), the value 7 counts as held since 200, because it lasted
    // until 300, but not since 400.
    for (int i = 0; i < history.size(); ++i) {
        // Held from its time until the next one's.
        const bool until = i + 1 == history.size() || history.at(i + 1).first >= sinceMs;
        if (until && history.at(i).second == value)
            return true;
    }
    return false;
}

QByteArray ScriptedSlave::badCrcFrame() const
{
    // The CRC is worked out with station 0 and the real station put in afterwards, so it does not
    // fit for any other station. The explicit length keeps the zero bytes in the array.
    QByteArray frame = withCrc(QByteArray("\x00\x03\x02\x00\x2a", 5), m_crcHighFirst);
    frame[0] = char(m_station);
    return frame;
}

QByteArray ScriptedSlave::answer(const QByteArray& pdu, bool refuse, int unit)
{
    const int function = uint8_t(pdu[0]);
    const int reg = word(pdu, 1);
    // An armed refusal comes first, then a refused unit, then a refused read of this register; 0
    // means no refusal.
    int code = refuse ? RefusalCode : m_refusedUnits.value(unit);
    if (code == 0 && function == 0x03)
        code = m_refusedReads.value(reg);
    // An exception reply is the function with its top bit set, then the code: a refused read
    // begins with 0x83. Returning here leaves the registers and write counts untouched.
    if (code != 0)
        return QByteArray(1, char(function | 0x80)) + char(code);
    if (function == 0x06) {
        setRegister(reg, word(pdu, 3), unit);
        ++m_writes[reg];
        ++m_valueWrites[qMakePair(reg, word(pdu, 3))];
        return pdu;
    }
    QByteArray reply("\x03\x02", 2);
    putWord(reply, registersOf(unit).value(reg));
    return reply;
}

void ScriptedSlave::serve(const QByteArray& pdu, const Framer& frame, int unit)
{
    if (m_silent)
        return;
    // Any lag sends the request down the late path before the armed fault is looked at, so the
    // fault stays unspent meanwhile. A request that arrives while another is in service also goes
    // there, to keep its turn.
    if (m_lagMs > 0 || m_randomMax > 0 || m_spikeEveryMs > 0 || !m_nextLags.isEmpty() || !unitLags.isEmpty()
        || m_busy) {
        serveLate(pdu, frame, unit);
        return;
    }
    const bool armed = !m_fired && uint8_t(pdu[0]) == m_armedFunction && word(pdu, 1) == m_armedReg;
    if (!armed) {
        reply(pdu, answer(pdu, false, unit), frame, unit);
        return;
    }
    // Spent before it acts, so that the master's retry of the same request is served normally.
    m_fired = true;
    switch (m_fault) {
    // The request is not carried out: a write dropped here changes no register.
    case Drop:
        if (m_client)
            m_client->abort();
        m_pending.clear();
        return;
    case Refuse:
        // Sent past sendAnswer(), so a refusal is neither doubled nor noted as a reply of the
        // unit.
        send(frame(answer(pdu, true)));
        return;
    case Lose:
        // The write takes effect and is counted; only its reply is missing.
        answer(pdu, false, unit);
        return;
    case Late: {
        // A serial device serves the requests that come meanwhile (a copy)
        // after it.
        if (m_port) {
            // One single-use lag is enough to make serveLate() queue this request and hold the
            // later ones behind it.
            m_nextLags = {m_lateMs};
            serveLate(pdu, frame, unit);
            return;
        }
        // Over TCP the registers change now and only the reply waits, so later requests can be
        // answered before it.
        const QByteArray answered = answer(pdu, false, unit);
        QTimer::singleShot(m_lateMs, this, [=] { sendAnswer(pdu, answered, frame, unit); });
        return;
    }
    case Twice: {
        // Answered once and sent twice, so a write is counted once.
        const QByteArray answered = answer(pdu, false, unit);
        sendAnswer(pdu, answered, frame, unit);
        QTimer::singleShot(CopyGapMs, this, [=] { sendAnswer(pdu, answered, frame, unit); });
        return;
    }
    }
}

void ScriptedSlave::serveLate(const QByteArray& pdu, const Framer& frame, int unit)
{
    if (m_oneAfterTheOther || m_spikeEveryMs > 0 || !m_nextLags.isEmpty() || m_busy) {
        m_waiting.append({pdu, frame, unit});
        // When nothing is in service, the request just added is taken at once and does not count
        // as waiting.
        m_mostWaiting = qMax(m_mostWaiting, m_waiting.size() - (m_busy ? 0 : 1));
        if (!m_busy)
            takeNextWaiting();
        return;
    }
    // The count before the increment is the number of requests this one overlaps: the third at the
    // same time records 2.
    m_mostWaiting = qMax(m_mostWaiting, m_inService++);
    const QByteArray answered = answer(pdu, false, unit);
    QTimer::singleShot(lagOf(pdu, unit), this, [this, pdu, answered, frame, unit] {
        --m_inService;
        reply(pdu, answered, frame, unit);
    });
}

// A unit's own lag goes first, then a spike that is due, then the random lag, then the fixed one.
// A call uses up a due spike or a random draw, so it must be made once per request.
int ScriptedSlave::lagOf(const QByteArray& pdu, int unit)
{
    if (unitLags.contains(unit))
        return unitLags.value(unit);
    if (m_spikeEveryMs > 0 && m_clock.elapsed() - m_lastSpikeAt >= m_spikeEveryMs) {
        m_lastSpikeAt = m_clock.elapsed();
        return m_spikeMs;
    }
    // Both ends are included: 50 to 150 draws 0 to 100 and adds 50.
    if (m_randomMax > 0)
        return m_randomMin + int(m_lagRandom.bounded(m_randomMax - m_randomMin + 1));
    return m_lagWritesOnly && uint8_t(pdu[0]) != 0x06 ? 0 : m_lagMs;
}

void ScriptedSlave::takeNextWaiting()
{
    if (m_waiting.isEmpty())
        return;
    const Waiting next = m_waiting.takeFirst();
    m_busy = true;
    // Compared before the last request is overwritten; the same PDU twice running counts as a
    // copy.
    m_copyInService = next.pdu == m_lastTaken;
    m_lastTaken = next.pdu;
    const QByteArray answered = answer(next.pdu, false, next.unit);
    // A single-use lag bypasses lagOf(), so it does not use up a spike that is due.
    const int lag = m_nextLags.isEmpty() ? lagOf(next.pdu, next.unit) : m_nextLags.takeFirst();
    m_lagInService = lag;
    QTimer::singleShot(lag, this, [this, next, answered] {
        m_busy = false;
        m_lagInService = 0;
        m_copyInService = false;
        reply(next.pdu, answered, next.frame, next.unit);
        takeNextWaiting();
    });
}

void ScriptedSlave::reply(const QByteArray& pdu, const QByteArray& answered, const Framer& frame, int unit)
{
    // Lost after answer() has run, so a lost write has still changed its register.
    if (m_loss > 0 && m_lossRandom.generateDouble() < m_loss)
        return;
    if (m_stray == NoStray) {
        sendAnswer(pdu, answered, frame, unit);
        return;
    }
    // The stray goes ahead of the true reply. For a read it carries a marker value, so a master
    // that wrongly takes it shows something the log of sent values does not explain; for other
    // functions it repeats the answer.
    QByteArray stray = answered;
    if (uint8_t(pdu[0]) == 0x03) {
        stray = QByteArray("\x03\x02", 2);
        putWord(stray, StrayValue);
    }
    send(strayOf(frame(stray)));
    QTimer::singleShot(StrayGapMs, this, [=] { sendAnswer(pdu, answered, frame, unit); });
}

void ScriptedSlave::sendAnswer(const QByteArray& pdu, const QByteArray& answered, const Framer& frame, int unit)
{
    // Framed before anything is logged: a reply whose connection has been replaced comes back
    // empty and must not count as sent.
    const QByteArray bytes = frame(answered);
    if (bytes.isEmpty())
        return;
    const int function = uint8_t(answered[0]);
    // A read reply does not name its register, so that comes from the request; a write's echo
    // holds both. A refusal matches neither function and logs no value, though it still counts as
    // a sign of life from the unit.
    if (function == 0x03)
        m_sent[qMakePair(unit, word(pdu, 1))].append({m_clock.elapsed(), word(answered, 2)});
    else if (function == 0x06)
        m_sent[qMakePair(unit, word(answered, 1))].append({m_clock.elapsed(), word(answered, 3)});
    if (unit >= 0)
        m_unitSentAt[unit] = m_clock.elapsed();
    send(m_strayAfter ? bytes + char(0xFF) : bytes);
    if (m_doubling > 0 && m_doublingRandom.generateDouble() < m_doubling) {
        // The copy adds no new entry to the log of sent values. The sleep then blocks this
        // thread's event loop, along with whatever else runs on it.
        QTimer::singleShot(CopyGapMs, this, [this, bytes] {
            send(bytes);
            QThread::msleep(ulong(m_doublingStallMs));
        });
    }
}

bool ScriptedSlave::sentSince(int reg, int value, qint64 sinceMs, int unit) const
{
    for (const auto& sent : m_sent.value(qMakePair(unit, reg))) {
        if (sent.first >= sinceMs && sent.second == value)
            return true;
    }
    return false;
}

bool ScriptedSlave::lastHeld(int reg, int value, int unit, qint64* from, qint64* until) const
{
    const auto it = m_history.constFind(qMakePair(unit, reg));
    if (it == m_history.cend()) {
        *from = -1;
        *until = std::numeric_limits<qint64>::max();
        return (unit >= 0 ? units.value(unit) : registers).value(reg) == value;
    }
    // Searched from the newest entry, so the latest stretch wins: with (-1, 7), (300, 9), (500,
    // 7), the value 7 was held from 500 with no end, and 9 from 300 to 500. If the value is not
    // found, the two outputs keep what they had.
    for (int i = it->size() - 1; i >= 0; --i) {
        if (it->at(i).second == value) {
            *from = it->at(i).first;
            *until = i + 1 < it->size() ? it->at(i + 1).first : std::numeric_limits<qint64>::max();
            return true;
        }
    }
    return false;
}

QByteArray ScriptedSlave::strayOf(QByteArray frame) const
{
    if (frame.isEmpty())
        return frame;
    if (m_port) {
        // The CRC is made anew, so the frame is valid in itself and only its station gives it
        // away.
        frame[0] = char(m_station + 1);
        frame.chop(2);
        return withCrc(frame, m_crcHighFirst);
    }
    if (m_stray == OtherUnit)
        frame[6] = char(StrayUnit);
    else
        frame[3] = char(ModbusProtocol + 1);
    return frame;
}

void ScriptedSlave::setRandomLag(int minMs, int maxMs, quint32 seed)
{
    m_randomMin = minMs;
    m_randomMax = maxMs;
    // The same seed gives the same run of lags.
    m_lagRandom.seed(seed);
}

void ScriptedSlave::setNoise(Noise noise, int minMs, int maxMs, quint32 seed)
{
    m_noise = noise;
    m_noiseMin = minMs;
    m_noiseMax = maxMs;
    m_noiseRandom.seed(seed);
    // Stopped first, so that NoNoise ends noise already under way. The timer is single-shot, and
    // each noise draws the wait before the next.
    m_noiseTimer.stop();
    if (noise != NoNoise)
        m_noiseTimer.start(m_noiseMin + int(m_noiseRandom.bounded(m_noiseMax - m_noiseMin + 1)));
}

// Not the device's reply: it counts as nothing sent.
void ScriptedSlave::sendNoise()
{
    QByteArray bytes(1, char(m_noiseRandom.bounded(256)));
    if (m_noise == OtherStationFrame) {
        QByteArray reply(1, char(m_station + 1));
        reply += QByteArray("\x03\x02", 2);
        putWord(reply, StrayValue);
        bytes = withCrc(reply, m_crcHighFirst);
    }
    if (m_port)
        m_port->write(bytes);
    m_noiseTimer.start(m_noiseMin + int(m_noiseRandom.bounded(m_noiseMax - m_noiseMin + 1)));
}

void ScriptedSlave::setDoubling(double chance, quint32 seed, int stallMs)
{
    m_doubling = chance;
    m_doublingStallMs = stallMs;
    m_doublingRandom.seed(seed);
}

void ScriptedSlave::setLoss(double chance, quint32 seed)
{
    m_loss = chance;
    m_lossRandom.seed(seed);
}

void ScriptedSlave::setReplyIds(int unit, int protocol)
{
    m_replyUnit = unit;
    m_replyProtocol = protocol;
}

void ScriptedSlave::setLowByteFirst(bool words, bool crc)
{
    // Each flag reverses the usual order of its part: words normally go high byte first and the
    // CRC low byte first, so a true second flag means the CRC goes high byte first.
    m_wordsLowFirst = words;
    m_crcHighFirst = crc;
}

void ScriptedSlave::send(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    // Strays and doubled copies pass through here too, so they count as replies and move the time
    // of the last one.
    ++m_repliesSent;
    m_lastSentAt = m_clock.elapsed();
    // On the line at once, as a device's bytes go: not when the event loop
    // next writes them out, after a request the master sent meanwhile.
    if (m_port) {
        m_port->write(bytes);
        m_port->flush();
    } else if (m_client) {
        m_client->write(bytes);
        m_client->flush();
    }
}
