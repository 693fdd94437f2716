#include "modbusclient_k4.h"

#include "modbuslog.h"
#include "programdir.h"
#include "qextserialport.h"

#include <QSettings>
#include <QTcpSocket>

namespace {

const char* const ComPrefix = "Device1/COM/";
const char* const RegMapPrefix = "Device1/RegMap/";
constexpr int ReadHoldingRegisters = 0x03;
constexpr int WriteSingleRegister = 0x06;
// Set in the function code of an exception reply, which carries one code.
constexpr int ExceptionFlag = 0x80;
constexpr int ExceptionReplySize = 2;
// Shortest replies that carry what is read of them: function, count, value
// for a read; the full echo for a write.
constexpr int MinReadReplySize = 4;
constexpr int MinWriteReplySize = 5;
// Every TCP request's protocol id (Modbus) and unit id; a reply that
// carries others is another device's and changes neither.
constexpr int ModbusProtocolId = 0;
constexpr int RequestUnitId = 0;

// The size of the TCP frame at the front of the bytes, 0 while it is not
// whole: its header's length high byte first (the Modbus order), or low
// byte first when that is exactly what came (the codec accepts both). A
// header that promises more than any reply is judged on what came.
int tcpFrameSize(const QByteArray& bytes, int readSize)
{
    if (bytes.size() < ModbusFrameCodec::MbapSize)
        return 0;
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.constData());
    const int highFirst = qMax(6 + (b[4] << 8 | b[5]), ModbusFrameCodec::MbapSize);
    const int lowFirst = 6 + (b[5] << 8 | b[4]);
    if (bytes.size() >= highFirst)
        return highFirst;
    return bytes.size() == lowFirst || bytes.size() >= readSize ? bytes.size() : 0;
}

// The size of the RTU frame at the front of the bytes as its function tells
// it (station, function, data, CRC); all of them when they are fewer.
int rtuFrameSize(const QByteArray& bytes)
{
    if (bytes.size() < 3)
        return bytes.size();
    const int function = uint8_t(bytes[1]);
    int size = bytes.size();
    if (function & ExceptionFlag)
        size = 5;
    else if (function == ReadHoldingRegisters)
        size = 5 + uint8_t(bytes[2]);
    else if (function == WriteSingleRegister)
        size = 8;
    return qMin(size, bytes.size());
}

void logBytes(const char* label, const char* bytes, int size)
{
    if (!modbusLog().isDebugEnabled())
        return;
    for (int i = 0; i < size; ++i)
        qCDebug(modbusLog) << label << i << QStringLiteral(" ") + QString::number(uint8_t(bytes[i]), 16);
}

}  // namespace

ModbusClient_K4::ModbusClient_K4()
    : tcpSocket(new QTcpSocket), rs232(new QextSerialPort(QString(), QextSerialPort::EventDriven))
{
    connect(tcpSocket, &QTcpSocket::readyRead, this, &ModbusClient_K4::onDataRecive);
    connect(tcpSocket, &QTcpSocket::disconnected, this, &ModbusClient_K4::onLinkLost);
    connect(tcpSocket, &QTcpSocket::connected, this, &ModbusClient_K4::onConnected);
    connect(tcpSocket, &QTcpSocket::errorOccurred, this, &ModbusClient_K4::onConnectFailed);
    connect(&delaySendTimer, &QTimer::timeout, this, &ModbusClient_K4::onDelaySendTmrOut);
    connect(rs232, &QextSerialPort::readyRead, this, &ModbusClient_K4::onDataRecive);
    connect(&fpsTimer, &QTimer::timeout, this, &ModbusClient_K4::onFPSCalTmrOut);
    connect(&rs232RecTimer, &QTimer::timeout, this, &ModbusClient_K4::onRs232RecTmrOut);
    connectTimer.setSingleShot(true);
    connect(&connectTimer, &QTimer::timeout, this, &ModbusClient_K4::onConnectFailed);
    replyTimer.setSingleShot(true);
    connect(&replyTimer, &QTimer::timeout, this, &ModbusClient_K4::onReplyDeadline);
    clock.start();
    iniPath = cnc::programDir() + QStringLiteral("/stdMdbusClient.ini");
    // Reserved capacity survives resize(0): a reply never reallocates.
    tcpPending.reserve(2 * TcpReadSize);
    readBuffer.resize(TcpReadSize);
}

ModbusClient_K4::~ModbusClient_K4()
{
    polling = false;
    connectTimer.stop();
    tcpSocket->disconnect(this);
    rs232->disconnect(this);
    delete tcpSocket;
    delete rs232;
}

ModbusClient_K4::Settings ModbusClient_K4::readSettings(const QString& path)
{
    Settings s;
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(ComPrefix);
    s.waitTime = file.value("CtrlPar/waitTime", 100).toInt();
    s.decodeOrder = highByteFirst(file.value("CtrlPar/decodeOrder", true));
    s.tcpEnable = file.value("TcpPar/enable", false).toBool();
    s.ipAddress = file.value("TcpPar/ipAddress", QString()).toString();
    s.tcpPort = file.value("TcpPar/port", 60000).toInt();
    s.serialEnable = file.value("SerialPar/enable", false).toBool();
    s.stationNo = file.value("SerialPar/stationNo", 0).toInt();
    s.serialPort = file.value("SerialPar/port", QString()).toString();
    file.endGroup();

    file.beginGroup(RegMapPrefix);
    const int rows = qMin(file.value("Gernal/maxRow", 0).toInt(), MaxRows);
    s.comStateKey = file.value("StatePar/comState_channel", 0).toInt() * 1000000
                    + file.value("StatePar/comState_address", 100).toInt();
    s.fpsKey = file.value("StatePar/fps_channel", 0).toInt() * 1000000
               + file.value("StatePar/fps_address", 101).toInt();
    for (int n = 0; n < rows; ++n) {
        const QString row = QStringLiteral("Row%1/").arg(n);
        MapRow r;
        r.channel = file.value(row + "Channel", 1).toInt();
        r.varAddress = file.value(row + "VarAddress", 1).toInt();
        r.length = file.value(row + "Length", 16).toInt();
        r.regs = file.value(row + "MdRegAddress", "R0").toString();
        r.access = file.value(row + "AccessFlag", "R").toString();
        s.rows.append(r);
    }
    return s;
}

bool ModbusClient_K4::start()
{
    return start(readSettings(iniPath));
}

bool ModbusClient_K4::start(const Settings& s)
{
    settings = s;
    loadRegMap();
    return openAndPoll();
}

bool ModbusClient_K4::startConnecting(const Settings& s)
{
    settings = s;
    loadRegMap();
    return open(false);
}

int ModbusClient_K4::varValue(int key) const
{
    return valueMap.value(key, 0);
}

void ModbusClient_K4::setVarValue(int key, int value)
{
    valueMap[key] = value;
}

bool ModbusClient_K4::heldValue(int key, int* value) const
{
    const auto link = regLinks.constFind(key);
    const auto known = held.constFind(key);
    if (!isPolling() || link == regLinks.cend() || known == held.cend())
        return false;
    const int halves = link->count == 2 ? LowHalf | HighHalf : LowHalf;
    if ((known->halves & halves) != halves)
        return false;
    *value = link->count == 2 ? int(known->value) : int(known->value & 0xFFFFu);
    return true;
}

int ModbusClient_K4::writeWidth(int key) const
{
    const auto link = regLinks.constFind(key);
    if (!deviceValues.contains(key) || link == regLinks.cend())
        return 0;
    return link->count == 2 ? 32 : 16;
}

QList<ModbusClient_K4::Refusal> ModbusClient_K4::refusals() const
{
    QList<Refusal> all = refused.values();
    if (readRefused.function != 0)
        all << readRefused;
    return all;
}

bool ModbusClient_K4::isRead(int key) const
{
    for (const RegItem& item : readItems) {
        if (item.key == key)
            return true;
    }
    return false;
}

void ModbusClient_K4::holdRegister(int key, int reg, int value)
{
    const RegLink link = regLinks.value(key);
    Held& h = held[key];
    const auto bits = uint32_t(uint16_t(value));
    if (link.reg1 == reg) {
        h.value = (h.value & 0xFFFF0000u) | bits;
        h.halves |= LowHalf;
    }
    if (link.count == 2 && link.reg2 == reg) {
        h.value = (h.value & 0xFFFFu) | bits << 16;
        h.halves |= HighHalf;
    }
}

void ModbusClient_K4::forgetRegister(int key, int reg)
{
    const RegLink link = regLinks.value(key);
    Held& h = held[key];
    if (link.reg1 == reg)
        h.halves &= ~LowHalf;
    if (link.count == 2 && link.reg2 == reg)
        h.halves &= ~HighHalf;
}

bool ModbusClient_K4::loadRegMap()
{
    const QMap<int, RegLink> before = regLinks;
    readItems.clear();
    valueMap.clear();
    deviceValues.clear();
    regLinks.clear();
    writeQueue.clear();
    readValues.clear();
    readRefused = Refusal();
    held.clear();

    comStateKey = settings.comStateKey;
    fpsKey = settings.fpsKey;
    valueMap[comStateKey] = 0;
    valueMap[fpsKey] = 0;

    for (const MapRow& row : qAsConst(settings.rows)) {
        RegLink link;
        const QStringList parts = row.regs.split(QLatin1Char(' '), Qt::KeepEmptyParts);
        if (parts.size() == 1 || parts.size() == 2) {
            link.reg1 = QString(parts.first()).remove(QLatin1Char('R')).toInt();
            link.reg2 = QString(parts.last()).remove(QLatin1Char('R')).toInt();
        }
        link.count = row.length == 32 ? 2 : 1;

        const int key = (row.channel - 1) * 1000000 + row.varAddress;
        valueMap[key] = 0;
        QList<RegItem> items{{key, link.reg1, false}};
        if (link.count == 2)
            items.append({key, link.reg2, true});
        if (row.access == QLatin1String("R")) {
            readItems += items;
        } else if (row.access == QLatin1String("W")) {
            deviceValues[key] = 0;
        } else {
            readItems += items;
            deviceValues[key] = 0;
        }
        regLinks[key] = link;
    }
    rdSize = readItems.size();
    wrSize = 0;

    // A torn or refused write is still what the device may hold while its
    // variable maps to the same registers.
    for (auto it = refused.begin(); it != refused.end();) {
        const RegLink was = before.value(it.key());
        const auto now = regLinks.constFind(it.key());
        if (now == regLinks.cend() || now->count != was.count || now->reg1 != was.reg1
            || (was.count == 2 && now->reg2 != was.reg2)) {
            it = refused.erase(it);
            continue;
        }
        it->restarted = true;
        it->readable = isRead(it.key());
        ++it;
    }
    return true;
}

void ModbusClient_K4::beginTcpConnect()
{
    waitTime = settings.waitTime;
    decodeOrder = settings.decodeOrder;
    ipAddress = settings.ipAddress;
    port = settings.tcpPort;
    codec.setMode(ModbusFrameCodec::TcpMode);
    codec.crcLowFirst = decodeOrder;
    linkType = TcpLink;
    // A reopening starts on a fresh connection, with no bytes of the old one.
    tcpSocket->abort();
    tcpPending.resize(0);
    // Unbuffered: a request goes to the kernel at once, and a reply is read
    // without asking its size first.
    tcpSocket->connectToHost(ipAddress, quint16(port), QIODevice::ReadWrite | QIODevice::Unbuffered);
}

bool ModbusClient_K4::openTcpSocket()
{
    waitTime = settings.waitTime;
    decodeOrder = settings.decodeOrder;
    if (!settings.tcpEnable)
        return false;
    beginTcpConnect();
    return tcpSocket->waitForConnected(TcpConnectWaitMs);
}

bool ModbusClient_K4::openSerialPort()
{
    if (rs232->isOpen())
        rs232->close();
    if (!settings.serialEnable)
        return false;
    waitTime = settings.waitTime;
    decodeOrder = settings.decodeOrder;
    stationNo = uint8_t(settings.stationNo);
    rs232->setPortName(settings.serialPort);
    codec.setMode(ModbusFrameCodec::RtuMode);
    rs232->setBaudRate(BAUD115200);
    rs232->setDataBits(DATA_8);
    rs232->setParity(PAR_NONE);
    rs232->setStopBits(STOP_1);
    rs232->setFlowControl(FLOW_OFF);
    rs232->setTimeout(SerialReadTimeoutMs);
    rs232->setQueryMode(QextSerialPort::EventDriven);
    if (!rs232->open(QIODevice::ReadWrite))
        return false;
    linkType = SerialLink;
    return true;
}

bool ModbusClient_K4::openAndPoll()
{
    return open(true);
}

bool ModbusClient_K4::open(bool wait)
{
    // The first request and each new read cycle start at the first read item.
    if (readItems.isEmpty())
        return false;
    stopPolling(NotConnected);
    connectTimer.stop();
    rs232RecTimer.stop();
    if (!wait && settings.tcpEnable) {
        beginTcpConnect();
        connectTimer.start(TcpConnectWaitMs);
        return true;
    }
    if (!openTcpSocket() && !openSerialPort())
        return false;
    beginPolling();
    return true;
}

void ModbusClient_K4::onConnected()
{
    if (!connectTimer.isActive())
        return;
    connectTimer.stop();
    beginPolling();
}

// A connection made without waiting failed or took too long: the serial
// line is tried next, as when waiting.
void ModbusClient_K4::onConnectFailed()
{
    if (!connectTimer.isActive() && sender() != &connectTimer)
        return;
    connectTimer.stop();
    tcpSocket->abort();
    if (openSerialPort())
        beginPolling();
}

void ModbusClient_K4::forgetDevice()
{
    held.clear();
    for (Refusal& r : refused) {
        r.readBack = false;
        r.deviceRegs.clear();
    }
}

void ModbusClient_K4::beginPolling()
{
    // What was known before is of another link.
    forgetDevice();
    readValues.clear();
    wrSize = 0;
    sendBuffer = makeReadRequest(readItems.first().reg);
    rdIndex = 1;
    polling = true;
    silent = false;
    replyDeadline = -1;
    awaiting = false;
    repliesOwed = 0;
    // A new link: nothing is known of how fast the device answers.
    readReplyTime = ReplyTimeoutMs;
    writeReplyTime = ReplyTimeoutMs;
    // A new connection: the first request carries zeros.
    nextId = 0;
    sendRequest();
    fpsTimer.start(FpsPeriodMs);
    valueMap[comStateKey] = Polling;
}

void ModbusClient_K4::stop()
{
    stopPolling(KeepState);
    if (connectTimer.isActive()) {
        connectTimer.stop();
        tcpSocket->abort();
    }
    fpsTimer.stop();
    if (linkType == TcpLink)
        tcpSocket->disconnectFromHost();
    else
        rs232->close();
}

void ModbusClient_K4::onLinkLost()
{
    if (!polling || linkType != TcpLink)
        return;
    stopPolling(NotConnected);
}

void ModbusClient_K4::stopPolling(int state)
{
    if (polling)
        recordStoppedWrite();
    polling = false;
    silent = false;
    replyDeadline = -1;
    awaiting = false;
    repliesOwed = 0;
    delaySendTimer.stop();
    replyTimer.stop();
    if (state != KeepState)
        valueMap[comStateKey] = state;
}

// In a write phase (read index 0) the write in flight is wrIndex - 1: the
// device may or may not have taken it, and its variable's registers after
// it were not sent.
void ModbusClient_K4::recordStoppedWrite()
{
    if (rdIndex != 0 || wrIndex < 1 || wrIndex > writeQueue.size())
        return;
    Refusal record = writeRecord(wrIndex - 1);
    record.skippedRegs.prepend(record.reg);
    refused[record.key] = record;
}

ModbusClient_K4::Refusal ModbusClient_K4::writeRecord(int at) const
{
    const RegWrite& write = writeQueue.at(at);
    Refusal record;
    record.function = WriteSingleRegister;
    record.reg = write.reg;
    record.key = write.key;
    record.value = write.varValue;
    for (int i = 0; i < writeQueue.size(); ++i) {
        if (i != at && writeQueue.at(i).key == write.key)
            (i < at ? record.writtenRegs : record.skippedRegs) << writeQueue.at(i).reg;
    }
    record.readable = isRead(write.key);
    return record;
}

// The request in flight goes again, each copy after a longer wait; the
// device is said not to answer until a reply is taken. Copies of a request
// answered whose replies did not come in a reply time are taken as lost.
void ModbusClient_K4::onReplyDeadline()
{
    if (!polling || replyDeadline < 0)
        return;
    const qint64 left = replyDeadline - clock.elapsed();
    if (left > 0) {
        replyTimer.start(int(left));
        return;
    }
    replyDeadline = -1;
    if (repliesOwed > 0) {
        repliesOwed = 0;
        sendRequest();
        return;
    }
    if (!awaitingReply())
        return;
    if (!silent) {
        silent = true;
        valueMap[comStateKey] = NoReply;
        forgetDevice();
    }
    // Bytes of a reply cut short would run into the next one.
    tcpPending.resize(0);
    qCDebug(modbusLog) << "no reply: request sent again";
    resendAfter = qMin(resendAfter * ResendGrowth, MaxReplyTimeMs);
    sendCopy();
}

int& ModbusClient_K4::replyTimeOf(int function)
{
    return function == WriteSingleRegister ? writeReplyTime : readReplyTime;
}

void ModbusClient_K4::armDeadline(int ms)
{
    replyDeadline = clock.elapsed() + ms;
    // One timer for every deadline: restarted only when it would fire late.
    if (!replyTimer.isActive() || replyTimer.remainingTime() > ms)
        replyTimer.start(ms);
}

int ModbusClient_K4::wordAt(const uint8_t* bytes) const
{
    return decodeOrder ? (bytes[0] << 8 | bytes[1]) : (bytes[1] << 8 | bytes[0]);
}

void ModbusClient_K4::appendWord(QByteArray& buffer, int word, bool highFirst)
{
    const char hi = char((word >> 8) & 0xFF);
    const char lo = char(word & 0xFF);
    buffer.append(highFirst ? hi : lo);
    buffer.append(highFirst ? lo : hi);
}

QByteArray ModbusClient_K4::makeReadRequest(int reg) const
{
    QByteArray request;
    if (linkType == SerialLink)
        request.append(char(stationNo));
    request.append(char(ReadHoldingRegisters));
    appendWord(request, reg, decodeOrder);
    appendWord(request, 1, decodeOrder);
    return request;
}

QByteArray ModbusClient_K4::makeWriteRequest(int reg, int value) const
{
    QByteArray request;
    if (linkType == SerialLink)
        request.append(char(stationNo));
    request.append(char(WriteSingleRegister));
    appendWord(request, reg, decodeOrder);
    appendWord(request, value, decodeOrder);
    return request;
}

void ModbusClient_K4::sendRequest()
{
    if (repliesOwed > 0)
        return;
    if (waitTime == 0)
        onDelaySendTmrOut();
    else
        delaySendTimer.start(waitTime);
}

void ModbusClient_K4::onDelaySendTmrOut()
{
    delaySendTimer.stop();
    if (linkType == TcpLink) {
        // Protocol and unit id are every request's; the id is each copy's.
        uint8_t* header = codec.mdTcpMbap;
        header[2] = uint8_t(ModbusProtocolId >> 8);
        header[3] = uint8_t(ModbusProtocolId & 0xFF);
        header[6] = uint8_t(RequestUnitId);
        firstCopyId = nextId;
    }
    sentFrame = codec.pack(sendBuffer);
    firstSentAt = clock.elapsed();
    copiesSent = 0;
    awaiting = true;
    // A device slow to read is no faster to store.
    resendAfter = requestFunction() == WriteSingleRegister ? qMax(writeReplyTime, readReplyTime) : readReplyTime;
    sendCopy();
}

void ModbusClient_K4::sendCopy()
{
    if (linkType == TcpLink) {
        // Each copy goes with an id of its own, which the device echoes: a
        // doubled reply, or one to a request answered, then answers no
        // request in flight, and a reply tells which copy it answers.
        const uint16_t id = nextId++;
        sentFrame[0] = char(id >> 8);
        sentFrame[1] = char(id & 0xFF);
    }
    logBytes("i=", sentFrame.constData(), sentFrame.size());
    qCDebug(modbusLog) << "=================================================";
    if (linkType == TcpLink) {
        tcpSocket->write(sentFrame);
    } else {
        rs232->write(sentFrame);
        rs232->flush();
    }
    ++copiesSent;
    armDeadline(resendAfter);
}

void ModbusClient_K4::onDataRecive()
{
    if (linkType == TcpLink)
        reciveAndDeal();
    else
        rs232RecTimer.start(Rs232GapMs);
}

void ModbusClient_K4::onRs232RecTmrOut()
{
    rs232RecTimer.stop();
    reciveAndDeal();
}

bool ModbusClient_K4::readTcp()
{
    if (!tcpSocket->isOpen())
        return false;
    // One read of what arrived into the same buffer; a failed read is the
    // peer's close (the socket is then unconnected).
    const qint64 got = tcpSocket->read(readBuffer.data(), readBuffer.size());
    if (got < 0 || tcpSocket->state() != QAbstractSocket::ConnectedState) {
        onLinkLost();
        return false;
    }
    tcpPending.append(readBuffer.constData(), int(got));
    return true;
}

void ModbusClient_K4::takeTcpFrame(int size)
{
    const auto* header = reinterpret_cast<const uint8_t*>(tcpPending.constData());
    const int id = header[0] << 8 | header[1];
    const int protocol = header[2] << 8 | header[3];
    const int copy = uint16_t(id - firstCopyId);
    // Bytes that answer no request in flight (after a failure or a stop, a
    // copy of a reply taken, another device's reply) are dropped.
    if (!polling || copy >= copiesSent || protocol != ModbusProtocolId || header[6] != RequestUnitId
        || (!awaitingReply() && repliesOwed == 0)) {
        qCDebug(modbusLog) << "reply dropped: transaction" << id << "protocol" << protocol << "unit" << header[6]
                           << "awaiting" << awaitingReply() << firstCopyId << copiesSent;
        return;
    }
    if (!awaitingReply()) {
        copyReplyDropped();
        return;
    }
    logBytes("onDataRecive=", tcpPending.constData(), size);
    int length = size;
    const int at = codec.unpackInPlace(tcpPending.data(), &length);
    dealPdu(at < 0 ? nullptr : tcpPending.constData() + at, at < 0 ? 0 : length, copy);
}

QByteArray ModbusClient_K4::readFrame()
{
    const qint64 available = rs232->bytesAvailable();
    qCDebug(modbusLog) << "rs232->readAll():" << available;
    return available > 0 ? rs232->read(available) : QByteArray();
}

// One frame at a time: a doubled reply may come with its original.
void ModbusClient_K4::reciveAndDeal()
{
    if (linkType == TcpLink) {
        if (!readTcp())
            return;
        for (int size = tcpFrameSize(tcpPending, TcpReadSize); size > 0;
             size = tcpFrameSize(tcpPending, TcpReadSize)) {
            takeTcpFrame(size);
            tcpPending.remove(0, size);
        }
        return;
    }
    // Nothing read fails the check like a bad frame.
    QByteArray data = readFrame();
    do {
        const int size = rtuFrameSize(data);
        // Bytes that answer no request in flight are dropped.
        if (polling && (awaitingReply() || repliesOwed > 0))
            takeRtuFrame(data.left(size));
        data.remove(0, size);
    } while (!data.isEmpty());
}

void ModbusClient_K4::takeRtuFrame(const QByteArray& frame)
{
    logBytes("onDataRecive=", frame.constData(), frame.size());
    const QByteArray pdu = codec.unpack(frame);
    // Another station's reply answers no request of this master.
    if (!pdu.isEmpty() && codec.lastStation() != stationNo) {
        qCDebug(modbusLog) << "reply dropped: station" << codec.lastStation();
        return;
    }
    if (!awaitingReply()) {
        copyReplyDropped();
        return;
    }
    // A serial reply does not tell which copy it answers.
    dealPdu(pdu.constData(), pdu.size(), 0);
}

void ModbusClient_K4::dealPdu(const char* pdu, int size, int copy)
{
    if (size > MaxPduSize) {
        stopPolling(ReceiveLengthError);
        return;
    }
    if (isExceptionReply(pdu, size)) {
        replyTaken(copy);
        dealException(uint8_t(pdu[1]));
        return;
    }
    if (!replyFits(pdu, size)) {
        // A serial reply carries no id: one that does not fit the request
        // in flight is a late or doubled one, and the request waits on.
        if (linkType == SerialLink && size > 0) {
            qCDebug(modbusLog) << "reply dropped: it does not fit the request";
            return;
        }
        stopPolling(ReceiveCheckError);
        return;
    }
    replyTaken(copy);
    sendBuffer = dealReply(pdu, size);
    sendRequest();
}

// A reply that came after its request was sent again tells how slow the
// device is (or how long it was silent): the reply time grows to twice that
// wait, and the replies to the copies after the one answered are still
// owed (a device that was silent answers the last). Replies well within
// the reply time bring it back towards its start.
void ModbusClient_K4::replyTaken(int copy)
{
    const qint64 waited = clock.elapsed() - firstSentAt;
    int& replyTime = replyTimeOf(requestFunction());
    if (copiesSent > 1)
        replyTime = int(qMin<qint64>(MaxReplyTimeMs, qMax<qint64>(replyTime, 2 * waited)));
    else if (waited < replyTime / 4)
        replyTime = qMax(ReplyTimeoutMs, replyTime / 2);
    awaiting = false;
    repliesOwed = copiesSent - 1 - copy;
    replyDeadline = -1;
    if (repliesOwed > 0)
        armDeadline(owedWait());
    if (silent) {
        silent = false;
        valueMap[comStateKey] = Polling;
    }
}

void ModbusClient_K4::copyReplyDropped()
{
    qCDebug(modbusLog) << "reply dropped: to another copy of the request answered";
    if (--repliesOwed > 0) {
        armDeadline(owedWait());
        return;
    }
    replyDeadline = -1;
    sendRequest();
}

int ModbusClient_K4::requestFunction() const
{
    return sendBuffer.at(linkType == SerialLink ? 1 : 0);
}

bool ModbusClient_K4::replyFits(const char* pdu, int size) const
{
    const int function = requestFunction();
    if (size <= 0 || pdu[0] != function)
        return false;
    if (size < (function == ReadHoldingRegisters ? MinReadReplySize : MinWriteReplySize))
        return false;
    if (linkType != SerialLink)
        return true;
    // One register read; a write's echo names its register, with the value
    // the device stored.
    if (function == ReadHoldingRegisters)
        return pdu[1] == 2;
    return QByteArray::fromRawData(pdu + 1, 2) == sendBuffer.mid(2, 2);
}

bool ModbusClient_K4::isExceptionReply(const char* pdu, int size) const
{
    return size >= ExceptionReplySize && uint8_t(pdu[0]) == (requestFunction() | ExceptionFlag);
}

void ModbusClient_K4::dealException(int code)
{
    if (requestFunction() == ReadHoldingRegisters) {
        // The read in flight is item rdIndex - 1; without it no cycle ends.
        const RegItem& item = readItems.at(qBound(0, rdIndex - 1, readItems.size() - 1));
        readRefused = Refusal();
        readRefused.function = ReadHoldingRegisters;
        readRefused.exceptionCode = code;
        readRefused.reg = item.reg;
        readRefused.key = item.key;
        readRefused.readable = true;
        readValues.clear();
        stopPolling(ExceptionReply);
        return;
    }
    // The write in flight is wrIndex - 1. The registers of its variable that
    // are still queued are dropped: writing them alone would tear it further.
    const int at = qBound(0, wrIndex - 1, writeQueue.size() - 1);
    const RegWrite write = writeQueue.at(at);
    Refusal refusal = writeRecord(at);
    refusal.exceptionCode = code;
    QList<RegWrite> kept = writeQueue.mid(0, at + 1);
    for (int i = at + 1; i < writeQueue.size(); ++i) {
        if (writeQueue.at(i).key != write.key)
            kept << writeQueue.at(i);
    }
    writeQueue = kept;
    wrSize = writeQueue.size();
    refused[write.key] = refusal;
    // A refusal need not mean the register kept its value: unknown until read.
    forgetRegister(write.key, write.reg);
    qCDebug(modbusLog) << "write refused: register" << write.reg << "exception" << code;
    sendBuffer = nextAfterWrite();
    sendRequest();
}

void ModbusClient_K4::writeTaken(int stored)
{
    const int at = wrIndex - 1;
    if (at < 0 || at >= writeQueue.size())
        return;
    const RegWrite& write = writeQueue.at(at);
    holdRegister(write.key, write.reg, stored);
    // A variable's registers are queued together, and a refusal drops the
    // rest of them: its last one taken means all were.
    if (at + 1 == writeQueue.size() || writeQueue.at(at + 1).key != write.key)
        refused.remove(write.key);
}

QByteArray ModbusClient_K4::dealReply(const char* pdu, int length)
{
    Q_UNUSED(length);
    const auto* bytes = reinterpret_cast<const uint8_t*>(pdu);
    if (bytes[0] == ReadHoldingRegisters) {
        readValues.append(int16_t(uint16_t(wordAt(bytes + 2))));
        qCDebug(modbusLog) << "rdIndex=" << rdIndex << "rdSize=" << rdSize << readValues;
        if (rdIndex >= rdSize) {
            queueChangedWrites();
            storeReadValues();
            rdIndex = 0;
            wrSize = writeQueue.size();
            if (wrSize > 0) {
                wrIndex = 1;
                return makeWriteRequest(writeQueue.first().reg, writeQueue.first().value);
            }
        }
        return makeReadRequest(readItems.at(rdIndex++).reg);
    }
    // A write reply: its echo carries the value the device stored.
    writeTaken(wordAt(bytes + 3));
    return nextAfterWrite();
}

QByteArray ModbusClient_K4::nextAfterWrite()
{
    if (wrIndex < wrSize) {
        const RegWrite& next = writeQueue.at(wrIndex++);
        return makeWriteRequest(next.reg, next.value);
    }
    readValues.clear();
    rdIndex = 1;
    return makeReadRequest(readItems.first().reg);
}

void ModbusClient_K4::queueChangedWrites()
{
    writeQueue.clear();
    for (auto it = deviceValues.cbegin(); it != deviceValues.cend(); ++it) {
        const int value = varValue(it.key());
        if (value == it.value() || !regLinks.contains(it.key()))
            continue;
        const RegLink& link = regLinks[it.key()];
        writeQueue.append({link.reg1, value & 0xFFFF, it.key(), value});
        if (link.count == 2)
            writeQueue.append({link.reg2, value >> 16, it.key(), value});
    }
}

void ModbusClient_K4::storeReadValues()
{
    const int count = qMin(readValues.size(), readItems.size());
    // Each refused write is told what the device holds now.
    for (Refusal& r : refused) {
        if (r.function == WriteSingleRegister && r.readable) {
            r.deviceRegs.clear();
            r.readBack = true;
        }
    }
    for (int i = 0; i < count; ++i) {
        const RegItem& item = readItems.at(i);
        const auto reg = uint32_t(uint16_t(readValues.at(i)));
        const auto r = refused.find(item.key);
        if (r != refused.end() && r->readBack)
            r->deviceRegs.append({item.reg, int(reg)});
        const auto current = uint32_t(valueMap.value(item.key));
        const uint32_t merged = item.highHalf ? (current & 0xFFFFu) | reg << 16 : (current & 0xFFFF0000u) | reg;
        valueMap[item.key] = int(merged);
        if (deviceValues.contains(item.key))
            deviceValues[item.key] = int(merged);
        Held& h = held[item.key];
        h.value = item.highHalf ? (h.value & 0xFFFFu) | reg << 16 : (h.value & 0xFFFF0000u) | reg;
        h.halves |= item.highHalf ? HighHalf : LowHalf;
    }
    readValues.clear();
    ++frameCount;

    // After a restart a write record goes once the device is read holding
    // its value whole.
    for (auto it = refused.begin(); it != refused.end();) {
        int value = 0;
        const bool whole = it->restarted && heldValue(it.key(), &value)
                           && (writeWidth(it.key()) == 32 ? value == it->value
                                                          : uint16_t(value) == uint16_t(it->value));
        if (whole)
            it = refused.erase(it);
        else
            ++it;
    }
}

void ModbusClient_K4::onFPSCalTmrOut()
{
    valueMap[fpsKey] = frameCount;
    frameCount = 0;
}
