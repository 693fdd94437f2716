// The master on the line: requests and their copies, which frame answers
// the request in flight, when the next may go, and the silence.

#include "modbusclient_k4.h"

#include "modbuslog.h"
#include "qextserialport.h"

#include <QTcpSocket>

#include <algorithm>
#include <limits>

namespace {

// Set in the function code of an exception reply, which carries one code.
constexpr int ExceptionFlag = 0x80;
constexpr int ExceptionReplySize = 2;
// Shortest replies that carry what is read of them: function, count, value
// for a read; the full echo for a write.
constexpr int MinReadReplySize = 4;
constexpr int MinWriteReplySize = 5;
// Every TCP request's protocol id (Modbus).
constexpr int ModbusProtocolId = 0;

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
    else if (function == 0x03)
        size = 5 + uint8_t(bytes[2]);
    else if (function == 0x06)
        size = 8;
    return qMin(size, bytes.size());
}

// The RTU frame passes its CRC, taken in the codec's byte order.
bool crcPasses(const QByteArray& frame, bool lowFirst)
{
    if (frame.size() < 3)
        return false;
    const uint16_t crc = ModbusFrameCodec::crc16(frame.constData(), frame.size() - 2);
    const auto first = uint8_t(frame[frame.size() - 2]);
    const auto second = uint8_t(frame[frame.size() - 1]);
    const auto low = uint8_t(crc & 0xFF);
    const auto high = uint8_t(crc >> 8);
    return lowFirst ? first == low && second == high : first == high && second == low;
}

void logBytes(const char* label, const char* bytes, int size)
{
    if (!modbusLog().isDebugEnabled())
        return;
    for (int i = 0; i < size; ++i)
        qCDebug(modbusLog) << label << i << QStringLiteral(" ") + QString::number(uint8_t(bytes[i]), 16);
}

}  // namespace

int ModbusClient_K4::requestFunction() const
{
    return sendBuffer.at(linkType == SerialLink ? 1 : 0);
}

bool ModbusClient_K4::requestIsWrite() const
{
    return requestFunction() == WriteSingleRegister;
}

void ModbusClient_K4::sendRequest()
{
    if (waitTime == 0)
        onDelaySendTmrOut();
    else
        delaySendTimer.start(waitTime);
}

int ModbusClient_K4::quietMs() const
{
    // A reply owed to a request that got none may come as late as any.
    if (quietLong || (owedUnanswered && owedReplies > 0))
        return LongQuietMs;
    // The delay just seen, from the first copy: a reply after copies may
    // be the first copy's, and a device that serves one request after the
    // other then serves each later copy, taking about as long for each.
    const int seen = copiedReply.pending ? copiedReply.fromFirst : 0;
    return qMin(LongQuietMs, 2 * qMax(timesOf(sendUnit).replyTime(lastSentWrite), seen));
}

int ModbusClient_K4::staleMs() const
{
    return qMax(StaleMs, timesOf(sendUnit).replyTime(requestIsWrite()));
}

// After the wait time; over a serial line a reply to an earlier request
// would be taken for this one, so it waits until none can still come.
void ModbusClient_K4::onDelaySendTmrOut()
{
    delaySendTimer.stop();
    if (!polling)
        return;
    if (linkType == SerialLink) {
        takeWhatCame();
        if (!polling || awaiting)
            return;
    }
    if (linkType == SerialLink && unsettled) {
        const qint64 now = clock.elapsed();
        const qint64 settledAt = qMax(lastDeviceFrameAt, lastSendAt) + quietMs();
        if (now < settledAt) {
            if (heldSince == 0) {
                heldSince = now;
                if (dueSince == 0)
                    dueSince = now;
                // Nothing shown could pass for current: said at once.
                if (held.isEmpty() && !stale)
                    beStale();
                armDeadline();
            }
            delaySendTimer.start(int(settledAt - now));
            return;
        }
    }
    sendNew();
}

void ModbusClient_K4::sendNew()
{
    // No later copy's reply came while the line settled: the reply answered
    // the last copy.
    if (copiedReply.pending) {
        timesOf(sendUnit).add(copiedReply.write, copiedReply.fromLast, clock.elapsed());
        copiedReply.pending = false;
    }
    unsettled = false;
    quietLong = false;
    owedReplies = 0;
    owedUnanswered = false;
    heldSince = 0;
    const bool write = requestIsWrite();
    if (linkType == TcpLink) {
        // Protocol id is every request's, the unit its row's; the id is
        // each copy's.
        uint8_t* header = codec.mdTcpMbap;
        header[2] = uint8_t(ModbusProtocolId >> 8);
        header[3] = uint8_t(ModbusProtocolId & 0xFF);
        header[6] = uint8_t(sendUnit);
        firstCopyId = nextId;
    }
    sentFrame = codec.pack(sendBuffer);
    copySentAt.clear();
    awaiting = true;
    lastNotTaken = NotTaken();
    lastSentWrite = write;
    requestReplyTime = timesOf(sendUnit).replyTime(write);
    // What the device holds there is unknown until the echo says, unless
    // it is the value written.
    if (write && wrIndex >= 1 && wrIndex <= writeQueue.size()) {
        const RegWrite& w = writeQueue.at(wrIndex - 1);
        if (!holdsRegister(w.key, w.reg, w.value))
            forgetRegister(w.key, w.reg);
    }
    sendCopy();
    if (dueSince == 0)
        dueSince = copySentAt.front();
    // A write is given up before it could be.
    silentAt = write ? std::numeric_limits<qint64>::max()
                     : copySentAt.front() + SilentAfter * qint64(qMax(requestReplyTime, ReplyTimeoutMs));
    armDeadline();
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
    const qint64 now = clock.elapsed();
    copySentAt.push_back(now);
    lastSendAt = now;
    // The first copy waits one reply time, later ones three patiences: a
    // device busy with them, or with an earlier request's, is not flooded.
    const int wait = copySentAt.size() == 1
                         ? requestReplyTime
                         : qMin(LaterCopyWaits * qMax(requestReplyTime, ReplyTimeoutMs), MaxReplyTimeMs);
    nextCopyAt = now + wait;
}

void ModbusClient_K4::armDeadline()
{
    qint64 at = std::numeric_limits<qint64>::max();
    if (awaiting)
        at = silent || asking ? nextCopyAt : qMin(nextCopyAt, silentAt);
    if (dueSince > 0 && !stale)
        at = qMin(at, dueSince + staleMs());
    if (heldSince > 0 && !silent)
        at = qMin(at, heldSince + LineBusyMs);
    if (at == std::numeric_limits<qint64>::max())
        return;
    const int ms = int(qMax<qint64>(0, at - clock.elapsed()));
    // One timer for every deadline: restarted only when it would fire late.
    if (!replyTimer.isActive() || replyTimer.remainingTime() > ms)
        replyTimer.start(ms);
}

// The request due has waited the stale time; the request in flight goes
// again, a write twice at most; a silent unit's read goes once; the device
// or the read's unit is said not to answer once it went unanswered for five
// patiences, and the device too once the line kept the request back.
void ModbusClient_K4::onReplyDeadline()
{
    if (!polling)
        return;
    const qint64 now = clock.elapsed();
    if (dueSince > 0 && !stale && now >= dueSince + staleMs())
        beStale();
    if (heldSince > 0 && !silent && now >= heldSince + LineBusyMs)
        beSilent();
    if (!awaiting) {
        armDeadline();
        return;
    }
    if (asking && now >= nextCopyAt) {
        probeUnanswered();
        return;
    }
    if (!silent && !asking && now >= silentAt) {
        if (linkType == TcpLink && otherUnitAnswers(sendUnit)) {
            unitSilent(sendUnit);
            return;
        }
        beSilent();
    }
    if (now >= nextCopyAt) {
        if (requestIsWrite() && int(copySentAt.size()) >= WriteCopies) {
            giveUpWrites();
            return;
        }
        // Bytes of a reply cut short would run into the next one.
        tcpPending.resize(0);
        qCDebug(modbusLog) << "no reply: request sent again";
        sendCopy();
    }
    armDeadline();
}

void ModbusClient_K4::beStale()
{
    stale = true;
    if (!silent)
        valueMap[comStateKey] = Waiting;
}

void ModbusClient_K4::beSilent()
{
    silent = true;
    valueMap[comStateKey] = lastNotTaken.kind == NotTaken::None ? NoReply : RepliesNotTaken;
    // The device may change meanwhile: nothing read before is shown, or
    // stored, after it answers again.
    forgetDevice();
    std::fill(readDropped.begin(), readDropped.end(), true);
    qCDebug(modbusLog) << "device silent";
}

void ModbusClient_K4::noteNotTaken(NotTaken::Kind kind, int value, int asked)
{
    qCDebug(modbusLog) << "frame not taken:" << kind << value << asked;
    lastNotTaken = NotTaken{kind, value, asked};
    if (silent)
        valueMap[comStateKey] = RepliesNotTaken;
}

void ModbusClient_K4::onDataRecive()
{
    if (linkType == TcpLink) {
        reciveAndDeal();
        return;
    }
    rs232RecTimer.start(Rs232GapMs);
}

void ModbusClient_K4::onRs232RecTmrOut()
{
    rs232RecTimer.stop();
    reciveAndDeal();
}

void ModbusClient_K4::takeWhatCame()
{
    if (rs232->bytesAvailable() > 0 || rs232->waitForReadyRead(0))
        onRs232RecTmrOut();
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
    const int unit = header[6];
    // Between requests, or after a failure or a stop: a doubled reply.
    if (!polling || !awaiting) {
        if (polling && silentUnitAnswered(id, protocol, unit))
            return;
        qCDebug(modbusLog) << "reply dropped: transaction" << id << "while no request is in flight";
        if (silent)
            noteNotTaken(NotTaken::EarlierRequest, id);
        return;
    }
    // Another request's copy (a late or doubled reply), or another
    // device's reply, answers nothing.
    const int copy = uint16_t(id - firstCopyId);
    if (copy >= int(copySentAt.size())) {
        if (!silentUnitAnswered(id, protocol, unit))
            noteNotTaken(NotTaken::EarlierRequest, id);
        return;
    }
    if (protocol != ModbusProtocolId) {
        noteNotTaken(NotTaken::OtherProtocol, protocol);
        return;
    }
    if (unit != sendUnit) {
        noteNotTaken(NotTaken::OtherUnit, unit, sendUnit);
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
    QByteArray data = readFrame();
    while (!data.isEmpty()) {
        const int noise = noiseBeforeFrame(data);
        const int size = noise > 0 ? noise : rtuFrameSize(data);
        takeRtuFrame(data.left(size));
        data.remove(0, size);
    }
}

int ModbusClient_K4::noiseBeforeFrame(const QByteArray& bytes) const
{
    if (crcPasses(bytes.left(rtuFrameSize(bytes)), codec.crcLowFirst))
        return 0;
    for (int at = 1; at + MinRtuReplySize <= bytes.size(); ++at) {
        if (uint8_t(bytes[at]) != stationNo)
            continue;
        const QByteArray rest = bytes.mid(at);
        const int size = rtuFrameSize(rest);
        if (size >= MinRtuReplySize && crcPasses(rest.left(size), codec.crcLowFirst))
            return at;
    }
    return 0;
}

void ModbusClient_K4::takeRtuFrame(const QByteArray& frame)
{
    logBytes("onDataRecive=", frame.constData(), frame.size());
    const QByteArray pdu = codec.unpack(frame);
    const bool own = !pdu.isEmpty() && codec.lastStation() == stationNo;
    // What could be the device's reply: a frame of its station, or as many
    // bytes as a reply that fail their check. A stray byte, noise shorter
    // than a reply and another station's frame cannot.
    const bool maybeDevice = own || (pdu.isEmpty() && frame.size() >= MinRtuReplySize);
    if (maybeDevice)
        lastDeviceFrameAt = clock.elapsed();
    if (!polling || !awaiting) {
        if (!maybeDevice) {
            qCDebug(modbusLog) << "bytes dropped: not the device's";
            return;
        }
        // A late copy's or a doubled reply: the line is let go quiet before
        // the next request.
        unsettled = true;
        if (own && copiedReply.pending) {
            // A later copy's reply came too: the device was that slow.
            timesOf(sendUnit).add(copiedReply.write, copiedReply.fromFirst, clock.elapsed());
            copiedReply.pending = false;
            quietLong = false;
        }
        // Every reply that could still come has come: the quiet may be
        // shorter now.
        if (owedReplies > 0 && --owedReplies == 0 && heldSince > 0)
            onDelaySendTmrOut();
        qCDebug(modbusLog) << "frame dropped: no request in flight";
        noteNotTaken(own ? NotTaken::EarlierRequest : NotTaken::BadCheck, -1);
        return;
    }
    if (pdu.isEmpty()) {
        noteNotTaken(NotTaken::BadCheck);
        return;
    }
    if (!own) {
        noteNotTaken(NotTaken::OtherStation, codec.lastStation(), stationNo);
        return;
    }
    if (!isExceptionReply(pdu.constData(), pdu.size()) && !replyFits(pdu.constData(), pdu.size())) {
        // The device's own frame that answers another request: it is
        // behind, and the line must settle after this request.
        noteNotTaken(NotTaken::NotFitting);
        unsettled = true;
        return;
    }
    dealPdu(pdu.constData(), pdu.size(), -1);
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
        stopPolling(ReceiveCheckError);
        return;
    }
    replyTaken(copy);
    dealReply(pdu);
    sendRequest();
}

// Times the reply: over TCP from the copy it answers; over a serial line
// from its only copy, or, after copies, as the line settles.
void ModbusClient_K4::replyTaken(int copy)
{
    const qint64 now = clock.elapsed();
    const bool write = requestIsWrite();
    ModbusReplyTimes& replyTimes = timesOf(sendUnit);
    awaiting = false;
    asking = false;
    if (copy >= 0) {
        replyTimes.add(write, int(now - copySentAt.at(copy)), now);
    } else if (copySentAt.size() == 1) {
        replyTimes.add(write, int(now - copySentAt.front()), now);
    } else {
        const int fromLast = int(now - copySentAt.back());
        // Clearly sooner than the device ever answered: it answers an
        // earlier copy and the device still serves the last, however long
        // that takes. Clearly: by more than the time a frame takes to be
        // taken, or an eighth, as a frame is timed when taken and the last
        // copy's own reply often comes a little sooner than the quickest.
        // Clearly later than it lately answered: it slowed down, and may be
        // slower still for the copies it serves next. Clearly: by more than
        // a prompt device's jitter, or a half.
        const int quickest = replyTimes.quickest(write);
        const int longest = replyTimes.longestLately(write);
        quietLong = !replyTimes.known(write) || fromLast < quickest - qMax(Rs232GapMs, quickest / 8)
                    || fromLast > longest + qMax(ReplyJitterMs, longest / 2);
        copiedReply = CopiedReply{true, write, int(now - copySentAt.front()), fromLast};
        unsettled = true;
        // Each other copy's reply may still come.
        owedReplies = int(copySentAt.size()) - 1;
        owedUnanswered = false;
    }
    lastNotTaken = NotTaken();
    const auto unit = units.find(sendUnit);
    if (unit != units.end()) {
        unit->answered = true;
        unit->silent = false;
    }
    dueSince = 0;
    if (silent || stale) {
        silent = false;
        stale = false;
        valueMap[comStateKey] = Polling;
    }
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
