/*
 * Polls a Modbus device over TCP or a serial line and keeps its registers as variables. A cycle
 * reads the registers of readItems one request at a time; endCycle then queues the edits, stores
 * what was read, and sends the writes before the next cycle starts. rdIndex and wrIndex point one
 * past the request in flight, and rdIndex 0 marks the write phase. Writes that were refused or not
 * confirmed are kept in refused, also across a reload of the map, until a later write or read
 * shows that the device has the value.
 */
#include "modbusclient_k4.h"

#include "modbuslog.h"
#include "programdir.h"
#include "qextserialport.h"

#include <QSettings>
#include <QTcpSocket>

namespace {

const char* const ComPrefix = "Device1/COM/";
const char* const RegMapPrefix = "Device1/RegMap/";

}  // namespace

// Neither the socket nor the port has a parent, so the destructor deletes both. Both links deliver
// their data to the same slot.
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
    // Queued: a failure found inside a write is dealt with after it.
    connect(rs232, &QextSerialPort::failed, this, &ModbusClient_K4::onPortFailed, Qt::QueuedConnection);
    connect(&portRetryTimer, &QTimer::timeout, this, &ModbusClient_K4::onPortRetry);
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
    // The signals are cut before the objects are deleted: closing a link can emit, and the slots
    // must not run on an object being destroyed.
    polling = false;
    connectTimer.stop();
    portRetryTimer.stop();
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
    // The stored count is capped, so a damaged file cannot ask for an endless list; a negative
    // count gives no rows.
    const int rows = qMin(file.value("Gernal/maxRow", 0).toInt(), MaxRows);
    // The channel is used as stored, while loadRegMap subtracts 1 from a row's channel: the
    // defaults 0 and 100 give key 100, which is also the key of a row with channel 1 and address
    // 100.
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

int ModbusClient_K4::otherStationRow(const Settings& s)
{
    // Compares each row with the first and returns the index of the first one on another serial
    // station, or -1. Starting at 1 means an empty list is never asked for its first row.
    for (int r = 1; r < s.rows.size(); ++r) {
        if (serialStation(s, s.rows.at(r)) != serialStation(s, s.rows.first()))
            return r;
    }
    return -1;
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
    // A variable that is both read and written also keeps its edit in pendingEdits, because the
    // next finished cycle overwrites valueMap with the device's value. A write-only variable needs
    // no such copy, as no read touches it.
    valueMap[key] = value;
    if (deviceValues.contains(key) && isRead(key))
        pendingEdits[key] = value;
}

bool ModbusClient_K4::heldValue(int key, int* value) const
{
    // Gives a value only while polling and only when every register of the variable is known. A
    // 16-bit variable comes back as 0 to 65535, a 32-bit one as a signed number.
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
    // 0 means that the variable cannot be written.
    const auto link = regLinks.constFind(key);
    if (!deviceValues.contains(key) || link == regLinks.cend())
        return 0;
    return link->count == 2 ? 32 : 16;
}

QList<ModbusClient_K4::Refusal> ModbusClient_K4::refusals() const
{
    return refused.values() + refusedReads.values();
}

bool ModbusClient_K4::isRead(int key) const
{
    return readKeys.contains(key);
}

void ModbusClient_K4::holdRegister(int key, int reg, int value)
{
    const RegLink link = regLinks.value(key);
    Held& h = held[key];
    // The cast to 16 bits drops the sign extension, so a negative register does not spill into the
    // other half.
    const auto bits = uint32_t(uint16_t(value));
    if (link.reg1 == reg) {
        h.value = (h.value & 0xFFFF0000u) | bits;
        h.halves |= LowHalf;
    }
    // Not an else: when both halves map to the same register, one value fills both. For registers
    // holding 0x86A0 and 1 the result is 0x186A0, or 100000.
    if (link.count == 2 && link.reg2 == reg) {
        h.value = (h.value & 0xFFFFu) | bits << 16;
        h.halves |= HighHalf;
    }
}

bool ModbusClient_K4::holdsRegister(int key, int reg, int value) const
{
    // True only when each half that this register fills is known and equal to the value; false for
    // a register the variable does not use.
    const RegLink link = regLinks.value(key);
    const Held h = held.value(key);
    const auto bits = uint32_t(uint16_t(value));
    if (link.reg1 == reg && (!(h.halves & LowHalf) || (h.value & 0xFFFFu) != bits))
        return false;
    if (link.count == 2 && link.reg2 == reg && (!(h.halves & HighHalf) || h.value >> 16 != bits))
        return false;
    return link.reg1 == reg || (link.count == 2 && link.reg2 == reg);
}

void ModbusClient_K4::forgetRegister(int key, int reg)
{
    const RegLink link = regLinks.value(key);
    Held& h = held[key];
    // Only the mark is cleared. The old bits stay in value, so readers must test halves first.
    if (link.reg1 == reg)
        h.halves &= ~LowHalf;
    if (link.count == 2 && link.reg2 == reg)
        h.halves &= ~HighHalf;
}

bool ModbusClient_K4::loadRegMap()
{
    // Kept so that the refused writes can be compared with the new map at the end. refused is the
    // one list of writes not cleared here.
    const QMap<int, RegLink> before = regLinks;
    readItems.clear();
    readKeys.clear();
    valueMap.clear();
    deviceValues.clear();
    pendingEdits.clear();
    regLinks.clear();
    writeQueue.clear();
    readValues.clear();
    readDropped.clear();
    refusedReads.clear();
    held.clear();

    comStateKey = settings.comStateKey;
    fpsKey = settings.fpsKey;
    valueMap[comStateKey] = 0;
    valueMap[fpsKey] = 0;

    for (const MapRow& row : qAsConst(settings.rows)) {
        RegLink link;
        const QStringList parts = row.regs.split(QLatin1Char(' '), Qt::KeepEmptyParts);
        // "R10 R11" gives 10 and 11, and a single "R10" gives 10 twice. With other counts of parts
        // the link keeps its default registers.
        if (parts.size() == 1 || parts.size() == 2) {
            link.reg1 = QString(parts.first()).remove(QLatin1Char('R')).toInt();
            link.reg2 = QString(parts.last()).remove(QLatin1Char('R')).toInt();
        }
        link.count = row.length == 32 ? 2 : 1;
        link.station = row.station;

        const int key = (row.channel - 1) * 1000000 + row.varAddress;
        valueMap[key] = 0;
        // A 32-bit variable takes two items, low half first, and each is read by a request of its
        // own.
        QList<RegItem> items{{key, link.reg1, false, row.station}};
        if (link.count == 2)
            items.append({key, link.reg2, true, row.station});
        // Being in deviceValues is what makes a variable writable, and being in readKeys what
        // makes it readable. An access text other than "R" or "W" counts as both.
        if (row.access == QLatin1String("R")) {
            readItems += items;
            readKeys.insert(key);
        } else if (row.access == QLatin1String("W")) {
            deviceValues[key] = 0;
        } else {
            readItems += items;
            readKeys.insert(key);
            deviceValues[key] = 0;
        }
        regLinks[key] = link;
    }
    rdSize = readItems.size();
    wrSize = 0;

    // A torn, refused or unconfirmed write is still what the device may
    // hold while its variable maps to the same registers.
    for (auto it = refused.begin(); it != refused.end();) {
        const RegLink was = before.value(it.key());
        const auto now = regLinks.constFind(it.key());
        if (now == regLinks.cend() || now->count != was.count || now->reg1 != was.reg1
            || (was.count == 2 && now->reg2 != was.reg2)) {
            it = refused.erase(it);
            continue;
        }
        // The old exchange is over, so from here on only reading the value back can clear the
        // entry.
        it->goesOnReadBack = true;
        it->readable = isRead(it.key());
        ++it;
    }
    return true;
}

void ModbusClient_K4::forgetDevice()
{
    // What was read from the earlier device says nothing about the next one. The refusals
    // themselves stay, without their read-back registers.
    held.clear();
    for (Refusal& r : refused) {
        r.readBack = false;
        r.deviceRegs.clear();
    }
}

void ModbusClient_K4::stopPolling(int state)
{
    if (polling) {
        recordQueuedWrites();
        // Must follow recordQueuedWrites: both store by key, so an edit made after a write was
        // queued replaces the older value.
        recordPendingEdits();
        // Its copies' replies may still come on a serial line.
        if (awaiting && linkType == SerialLink) {
            unsettled = true;
            // Each copy sent may still be answered, and such a late reply must not be taken for
            // the answer to a later request.
            owedReplies += int(copySentAt.size());
            owedUnanswered = true;
        }
    }
    polling = false;
    silent = false;
    awaiting = false;
    asking = false;
    dueSince = 0;
    heldSince = 0;
    stale = false;
    delaySendTimer.stop();
    replyTimer.stop();
    // KeepState leaves the state variable as it is.
    if (state != KeepState)
        valueMap[comStateKey] = state;
}

// In a write phase (read index 0) the write in flight is wrIndex - 1: the
// device may or may not have taken it, and the writes after it were not
// sent. Each variable is recorded once, from its first register not
// confirmed.
void ModbusClient_K4::recordQueuedWrites()
{
    // Once a read is set up, rdIndex is at least 1, and the queue then holds no write still to be
    // confirmed.
    if (rdIndex != 0 || wrIndex < 1 || wrIndex > writeQueue.size())
        return;
    QSet<int> recorded;
    for (int at = wrIndex - 1; at < writeQueue.size(); ++at) {
        const int key = writeQueue.at(at).key;
        if (recorded.contains(key))
            continue;
        recorded.insert(key);
        Refusal record = writeRecord(at);
        // The register in flight counts as not written. For registers 10 and 11 with 10 in flight
        // the list is 10, 11; with 11 in flight, 10 is in writtenRegs and the list is just 11.
        record.skippedRegs.prepend(record.reg);
        record.goesOnReadBack = true;
        refused[key] = record;
    }
}

void ModbusClient_K4::recordPendingEdits(int unit)
{
    for (auto it = pendingEdits.begin(); it != pendingEdits.end();) {
        const RegLink link = regLinks.value(it.key());
        // A negative unit takes the edits of all units. Otherwise the edits of other units stay
        // pending.
        if (unit >= 0 && unitOnLink(link.station) != unit) {
            ++it;
            continue;
        }
        Refusal record;
        record.function = WriteSingleRegister;
        record.reg = link.reg1;
        record.key = it.key();
        record.value = it.value();
        record.skippedRegs << link.reg1;
        if (link.count == 2)
            record.skippedRegs << link.reg2;
        record.readable = isRead(it.key());
        record.goesOnReadBack = true;
        refused[it.key()] = record;
        it = pendingEdits.erase(it);
    }
}

ModbusClient_K4::Refusal ModbusClient_K4::writeRecord(int at) const
{
    const RegWrite& write = writeQueue.at(at);
    Refusal record;
    record.function = WriteSingleRegister;
    record.reg = write.reg;
    record.key = write.key;
    record.value = write.varValue;
    // Sorts the variable's other registers by their place in the queue: those before this write
    // were taken, those after it were not sent.
    for (int i = 0; i < writeQueue.size(); ++i) {
        if (i != at && writeQueue.at(i).key == write.key)
            (i < at ? record.writtenRegs : record.skippedRegs) << writeQueue.at(i).reg;
    }
    record.readable = isRead(write.key);
    return record;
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

void ModbusClient_K4::setReadRequest(const RegItem& item)
{
    QByteArray request;
    if (linkType == SerialLink)
        request.append(char(stationNo));
    request.append(char(ReadHoldingRegisters));
    // decodeOrder applies to the address and the count as well as to the data. With the high byte
    // first, register 10 is asked for as 00 0A 00 01.
    appendWord(request, item.reg, decodeOrder);
    appendWord(request, 1, decodeOrder);
    sendBuffer = request;
    sendUnit = unitOnLink(item.station);
}

void ModbusClient_K4::setWriteRequest(const RegWrite& write)
{
    QByteArray request;
    if (linkType == SerialLink)
        request.append(char(stationNo));
    request.append(char(WriteSingleRegister));
    appendWord(request, write.reg, decodeOrder);
    appendWord(request, write.value, decodeOrder);
    sendBuffer = request;
    sendUnit = unitOnLink(regLinks.value(write.key).station);
}

void ModbusClient_K4::dealException(int code)
{
    if (requestFunction() == ReadHoldingRegisters) {
        // The read in flight is item rdIndex - 1; without it no cycle ends.
        const RegItem& item = readItems.at(qBound(0, rdIndex - 1, readItems.size() - 1));
        Refusal refusal;
        refusal.function = ReadHoldingRegisters;
        refusal.exceptionCode = code;
        refusal.reg = item.reg;
        refusal.unit = sendUnit;
        refusal.key = item.key;
        refusal.readable = true;
        refusedReads[sendUnit] = refusal;
        qCDebug(modbusLog) << "read refused: unit" << sendUnit << "register" << item.reg << "exception" << code;
        // refusedReads has one entry per unit, so equal sizes mean that no unit is left to read.
        if (refusedReads.size() == units.size()) {
            readValues.clear();
            stopPolling(ExceptionReply);
            return;
        }
        // The unit's rows stop; the other units' go on.
        passRead(sendUnit, true);
        return;
    }
    // The write in flight is wrIndex - 1. The registers of its variable that
    // are still queued are dropped: writing them alone would tear it further.
    const int at = qBound(0, wrIndex - 1, writeQueue.size() - 1);
    // A copy, because writeQueue is replaced below. The record is also made before that, while the
    // registers about to be dropped can still be listed as skipped.
    const RegWrite write = writeQueue.at(at);
    Refusal refusal = writeRecord(at);
    refusal.exceptionCode = code;
    // The entries up to the refused one stay, so wrIndex still points at the next write to send.
    QList<RegWrite> kept = writeQueue.mid(0, at + 1);
    for (int i = at + 1; i < writeQueue.size(); ++i) {
        if (writeQueue.at(i).key != write.key)
            kept << writeQueue.at(i);
    }
    writeQueue = kept;
    wrSize = writeQueue.size();
    refused[write.key] = refusal;
    qCDebug(modbusLog) << "write refused: register" << write.reg << "exception" << code;
    nextAfterWrite();
    // nextAfterWrite may have ended the polling if no unit can be read.
    if (polling)
        sendRequest();
}

void ModbusClient_K4::giveUpWrites()
{
    qCDebug(modbusLog) << "write not confirmed: given up";
    // Needs wrIndex as it stands, so it comes before the index is moved to the end of the queue.
    recordQueuedWrites();
    // Cleared before nextAfterWrite: that may call stopPolling, which would count the same owed
    // replies a second time.
    awaiting = false;
    dueSince = 0;
    // Its echoes may still come.
    if (linkType == SerialLink) {
        unsettled = true;
        owedReplies += int(copySentAt.size());
        owedUnanswered = true;
    }
    wrIndex = wrSize;
    nextAfterWrite();
    if (polling)
        sendRequest();
}

void ModbusClient_K4::writeTaken(int stored)
{
    const int at = wrIndex - 1;
    if (at < 0 || at >= writeQueue.size())
        return;
    const RegWrite& write = writeQueue.at(at);
    // Keeps the value from the echo, not the one sent, since the device may have stored something
    // else.
    holdRegister(write.key, write.reg, stored);
    // A variable's registers are queued together, and a refusal drops the
    // rest of them: its last one taken means all were.
    if (at + 1 == writeQueue.size() || writeQueue.at(at + 1).key != write.key)
        refused.remove(write.key);
}

void ModbusClient_K4::dealReply(const char* pdu)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(pdu);
    if (bytes[0] == ReadHoldingRegisters) {
        // A read reply holds the function code, a byte count and then the register, so the value
        // starts at byte 2. A write echo holds the function code and the register address, so its
        // value starts at byte 3. Exception replies must not come here, as whatever is not a read
        // is taken as a write echo.
        const auto value = uint16_t(wordAt(bytes + 2));
        // readValues and readDropped grow together, one entry per item of readItems, and
        // storeReadValues relies on the shared index.
        readValues.append(int16_t(value));
        readDropped.push_back(false);
        // Shown at once: the cell follows the device read by read.
        const RegItem& item = readItems.at(rdIndex - 1);
        holdRegister(item.key, item.reg, value);
        qCDebug(modbusLog) << "rdIndex=" << rdIndex << "rdSize=" << rdSize << readValues;
        if (!setNextRead())
            endCycle();
        return;
    }
    // A write reply: its echo carries the value the device stored.
    writeTaken(wordAt(bytes + 3));
    nextAfterWrite();
}

void ModbusClient_K4::nextAfterWrite()
{
    // The index moves on as the request is made, so the write in flight is again wrIndex - 1.
    if (wrIndex < wrSize) {
        setWriteRequest(writeQueue.at(wrIndex++));
        return;
    }
    startCycle();
}

bool ModbusClient_K4::startCycle()
{
    readValues.clear();
    readDropped.clear();
    // Returns false after it has stopped the polling, so callers must check before they send.
    rdIndex = 0;
    if (setNextRead())
        return true;
    // Every unit refused a read.
    stopPolling(ExceptionReply);
    return false;
}

bool ModbusClient_K4::setNextRead()
{
    asking = false;
    while (rdIndex < rdSize) {
        const RegItem& item = readItems.at(rdIndex++);
        const int unit = unitOnLink(item.station);
        if (skipsUnit(unit)) {
            // A placeholder keeps the later values in line with their items; the flag keeps this 0
            // from being stored as a reading.
            readValues.append(0);
            readDropped.push_back(true);
            continue;
        }
        // A silent unit's read goes once while another unit answers.
        asking = units.value(unit).silent && otherUnitAnswers(unit);
        setReadRequest(item);
        return true;
    }
    return false;
}

void ModbusClient_K4::endCycle()
{
    queueChangedWrites();
    storeReadValues();
    // 0 marks the write phase for recordQueuedWrites, and wrIndex 1 means that the first write is
    // in flight.
    rdIndex = 0;
    wrSize = writeQueue.size();
    if (wrSize > 0) {
        wrIndex = 1;
        setWriteRequest(writeQueue.first());
        return;
    }
    startCycle();
}

// An edit of a variable read and written is written once; a write-only
// variable is written while its value differs from the last written, 0
// until then (nothing reads it back).
void ModbusClient_K4::queueChangedWrites()
{
    writeQueue.clear();
    for (auto it = deviceValues.cbegin(); it != deviceValues.cend(); ++it) {
        const auto link = regLinks.constFind(it.key());
        if (link == regLinks.cend())
            continue;
        // A unit silent or refused is not written; its edits were recorded.
        const int unit = unitOnLink(link->station);
        if (units.contains(unit) && skipsUnit(unit))
            continue;
        int value = 0;
        const auto edit = pendingEdits.find(it.key());
        if (edit != pendingEdits.end()) {
            value = *edit;
            // From here the queue carries the edit; if polling stops before it is confirmed,
            // recordQueuedWrites keeps it.
            pendingEdits.erase(edit);
        } else if (!isRead(it.key()) && varValue(it.key()) != it.value()) {
            value = varValue(it.key());
        } else {
            continue;
        }
        // The low half goes first: 100000 (0x186A0) is sent as 0x86A0 to reg1 and 1 to reg2. A
        // negative value leaves sign bits above the high half, which appendWord cuts off.
        writeQueue.append({link->reg1, value & 0xFFFF, it.key(), value});
        if (link->count == 2)
            writeQueue.append({link->reg2, value >> 16, it.key(), value});
    }
}

void ModbusClient_K4::storeReadValues()
{
    const int count = qMin(readValues.size(), readItems.size());
    // Each refused write is told what the device holds now, from a cycle
    // that read its variable whole since its unit last answered.
    QSet<int> notRead;
    for (int i = 0; i < count; ++i) {
        // One skipped register marks the whole variable as not read, so a half-read 32-bit value
        // is not reported as the device's.
        if (i < int(readDropped.size()) && readDropped[i])
            notRead.insert(readItems.at(i).key);
    }
    for (Refusal& r : refused) {
        if (r.function == WriteSingleRegister && r.readable && !notRead.contains(r.key)) {
            // Emptied once per cycle before the loop below refills it; otherwise the registers of
            // earlier cycles would pile up.
            r.deviceRegs.clear();
            r.readBack = true;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (i < int(readDropped.size()) && readDropped[i])
            continue;
        const RegItem& item = readItems.at(i);
        const auto reg = uint32_t(uint16_t(readValues.at(i)));
        const auto r = refused.find(item.key);
        if (r != refused.end() && r->readBack && !notRead.contains(item.key))
            r->deviceRegs.append({item.reg, int(reg)});
        const auto current = uint32_t(valueMap.value(item.key));
        // Replaces one half and keeps the other, so the two items of a 32-bit variable build it
        // up: 0x86A0 first, then 1 as the high half, gives 0x186A0.
        const uint32_t merged = item.highHalf ? (current & 0xFFFFu) | reg << 16 : (current & 0xFFFF0000u) | reg;
        valueMap[item.key] = int(merged);
        if (deviceValues.contains(item.key))
            deviceValues[item.key] = int(merged);
    }
    readValues.clear();
    readDropped.clear();
    // Counts finished read cycles, not single replies.
    ++frameCount;

    // A write not confirmed goes once the device is read holding its value
    // whole.
    for (auto it = refused.begin(); it != refused.end();) {
        int value = 0;
        // A 16-bit variable is compared by its low 16 bits: an edit of -1 is read back as 65535
        // and still counts as written.
        const bool written = it->goesOnReadBack && heldValue(it.key(), &value)
                             && (writeWidth(it.key()) == 32 ? value == it->value
                                                            : uint16_t(value) == uint16_t(it->value));
        if (written)
            it = refused.erase(it);
        else
            ++it;
    }
}

void ModbusClient_K4::onFPSCalTmrOut()
{
    // Publishes the number of cycles finished since the last timeout and starts counting again, so
    // the timer's interval sets the unit of this value.
    valueMap[fpsKey] = frameCount;
    frameCount = 0;
}
