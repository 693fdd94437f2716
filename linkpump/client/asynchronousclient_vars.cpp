// Variable and bit access of the link client.

#include "asynchronousclient.h"

#include <QDebug>
#include <QVector>

namespace {

// First word of each bit area within a channel.
constexpr int32_t BitBase[] = {32048, 32112, 32176, 32240, 32304, 32592, 32560};

const char* flagText(bool flag)
{
    return flag ? "true" : "false";
}

}  // namespace

// Address of the 32-bit word that holds a bit. Channel 2, type 1, bit 37 gives 2000000 + 32112 + 1
// = 2032113, and bitValue then picks bit 5 of that word. Callers check that type is 0 to 6; any
// other type would fall back to base 0.
int32_t AsynchronousClient::bitWordAddress(int32_t channel, int32_t bit, int32_t type)
{
    const int32_t base = type >= 0 && type <= 6 ? BitBase[type] : 0;
    return channel * 1000000 + base + bit / 32;
}

// Takes the bit number within the area, not within the word: bit 37 tests bit 5, so a word of 32
// gives true. The shift is done unsigned to keep the sign bit of the word out of it.
bool AsynchronousClient::bitValue(int32_t word, int32_t bit)
{
    return (uint32_t(word) >> (uint32_t(bit) % 32)) & 1u;
}

// In asynchronous mode (syncMode 0) nothing is sent: the values come from the cache the poll loop
// fills, and an address that is not registered reads as 0. In blocking mode the list is split into
// frames, and each reply goes through onReciveCmdRdVar into the cache. Returns 7 without a
// connection, 1 for bad arguments, 111 when an exchange fails and 3 when a reply was an error.
int32_t AsynchronousClient::readVars(int32_t* addrs, int count, int32_t* values)
{
    static const char* const sig = "long int AsynchronousClient::readVars(long int*, int, long int*)";
    Guard guard(this);
    if (transMode == TCP && !socketConnected()) {
        logSocketDisconnected(sig, false);
        return 7;
    }
    if (!addrs || !values || count < 1) {
        if (debugFlags & 1)
            qDebug() << sig << " ParError address=" << static_cast<void*>(addrs) << " count=" << count
                     << " value=" << static_cast<void*>(values);
        return 1;
    }
    if (syncMode == 0) {
        for (int i = 0; i < count; ++i)
            values[i] = varCache.value(addrs[i], 0);
        return 0;
    }
    // Emptied so that values left from an earlier call cannot pass for answers to this one.
    varCache.clear();
    replyAddrList.clear();
    sendFrame.clear();
    int32_t result = 0;
    // A frame's worth of the caller's addresses at a time: a list of any
    // length is never copied whole.
    for (int sent = 0; sent < count;) {
        replyAddrList.clear();
        sendFrame.clear();
        // With maxRdVar at 100, a list of 250 goes out as 100, 100 and 50; currentRdAddressFlag is
        // true for the first two frames and false for the last.
        const int n = qMin(count - sent, int(maxRdVar));
        currentRdAddressFlag = count - sent > maxRdVar;
        for (int i = 0; i < n; ++i)
            replyAddrList.append(addrs[sent + i]);
        sent += n;
        if (debugFlags & 2)
            qDebug() << sig << "currentRdAddressFlag =" << flagText(currentRdAddressFlag) << "maxRdVar =" << maxRdVar;
#if ASYNC_CLIENT_NEWEST
        sendFrame = builtFrame(makeCmdRdVarList(replyAddrList, 'B'));
#else
        sendFrame = builtFrame(makeCmdRdVarList(replyAddrList));
#endif
        if (!sendAndWait())
            return 111;
        // Kept in result because the next good reply clears errorFlag. The remaining frames are
        // still sent.
        if (errorFlag)
            result = 3;
    }
    // Reached even with result 3; addresses that got no answer then read as 0.
    for (int i = 0; i < count; ++i)
        values[i] = varCache.value(addrs[i], 0);
    return result;
}

// Splits the pairs into frames of at most maxWrVar and hands each to commandPath in order. On 111
// it stops at once; the frames before that one have already been handed over and are not taken
// back.
int32_t AsynchronousClient::writeVars(int32_t* addrs, int count, int32_t* values)
{
    static const char* const sig = "long int AsynchronousClient::writeVars(long int*, int, long int*)";
    Guard guard(this);
    if (transMode == TCP && !socketConnected()) {
        logSocketDisconnected(sig, false);
        return 7;
    }
    if (count < 0 || (count > 0 && (!addrs || !values)))
        return 1;
    int32_t result = 0;
    int sent = 0;
    // A count of 0 passes the check above, and the body still runs once, making a frame without
    // pairs.
    do {
        const int left = count - sent;
        currentWrAddressFlag = left > maxWrVar;
        if (debugFlags & 2)
            qDebug() << sig << "currentWrAddressFlag =" << flagText(currentWrAddressFlag) << "maxWrVar =" << maxWrVar
                     << "numCount = " << left;
        const int n = qMin(left, int(maxWrVar));
        QVector<Variable> pairs(n);
        for (int i = 0; i < n; ++i)
            pairs[i] = {addrs[sent + i], values[sent + i]};
        const QByteArray frame = builtFrame(makeCmdWrVar(pairs.data(), n));
        sent += n;
        result = commandPath(frame, false);
        if (result == 111)
            return 111;
    } while (sent < count);
    return result;
}

#if ASYNC_CLIENT_NEWEST
// Reads count consecutive addresses from start with a single frame. In asynchronous mode the frame
// is only queued, so the values returned are those the cache holds now, and the later reply
// updates only registered addresses. Blocking mode waits for the reply and returns errorCode on an
// error, where readVars returns 3.
int32_t AsynchronousClient::readCountVars(int32_t start, int count, int32_t* values)
{
    static const char* const sig = "long int AsynchronousClient::readCountVars(long int, int, long int*)";
    Guard guard(this);
    if (transMode == TCP && !socketConnected()) {
        logSocketDisconnected(sig, false);
        return 7;
    }
    // One reply carries at most maxRdVar values.
    if (!values || count < 1 || count > maxRdVar) {
        qDebug() << sig << " ParError address=" << start << " count=" << count
                 << " value=" << static_cast<void*>(values);
        return 1;
    }
    replyAddrList.clear();
    const QByteArray frame = builtFrame(makeCmdRdCountVars(start, count));
    QList<int32_t> addrs;
    for (int i = 0; i < count; ++i)
        addrs.append(start + i);
    int32_t result = enqueueFrame(frame);
    // The addresses travel with the queued frame, because the reply is matched to them by
    // position. The guard must be held from enqueueFrame to here, or last() could be another
    // caller's frame.
    if (result == 0)
        cmdQueue.last().addrs = addrs;
    if (syncMode != 0) {
        replyAddrList = addrs;
        // Blocking mode takes the frame from the queue itself and then waits for its reply.
        takeQueueStep();
        if (!sendAndWait())
            return 111;
        if (errorFlag)
            result = errorCode;
    }
    qDebug() << "senddata==" << frame.toHex().constData();
    for (int i = 0; i < count; ++i)
        values[i] = varCache.value(start + i, 0);
    return result;
}
#endif

// Unlike readVars, sends the whole list in one frame, so the caller must keep count within what
// one frame holds. In asynchronous mode it sends nothing and reads the cache.
int32_t AsynchronousClient::fileReadVars(int32_t* addrs, int count, int32_t* values)
{
    static const char* const sig = "long int AsynchronousClient::fileReadVars(long int*, int, long int*)";
    if (!socketConnected()) {
        logSocketDisconnected(sig, true);
        return 7;
    }
    if (!addrs || !values || count < 1) {
        qDebug() << sig << " ParError address=" << static_cast<void*>(addrs) << " count=" << count
                 << " value=" << static_cast<void*>(values);
        return 1;
    }
    int32_t result = 0;
    if (syncMode != 0) {
        varCache.clear();
        replyAddrList.clear();
        sendFrame.clear();
        for (int i = 0; i < count; ++i)
            replyAddrList.append(addrs[i]);
        // The frame and replyAddrList are built from the same array, which keeps the order by
        // which onReciveCmdRdVar matches values to addresses.
        sendFrame = builtFrame(makeCmdRdVar(addrs, count));
        if (!sendAndWait())
            return 111;
        result = errorFlag ? 3 : 0;
    }
    for (int i = 0; i < count; ++i)
        values[i] = varCache.value(addrs[i], 0);
    return result;
}

int32_t AsynchronousClient::fileWriteVars(int32_t* addrs, int count, int32_t* values)
{
    static const char* const sig = "long int AsynchronousClient::fileWriteVars(long int*, int, long int*)";
    if (!socketConnected()) {
        logSocketDisconnected(sig, true);
        return 7;
    }
    // A vector cannot have a negative size, so a negative count is treated as no pairs.
    QVector<Variable> pairs(qMax(count, 0));
    if (addrs && values)
        for (int i = 0; i < count; ++i)
            pairs[i] = {addrs[i], values[i]};
    // With a null array no command is built, and commandPath is given an empty frame.
    const QByteArray frame = (addrs && values) ? builtFrame(makeCmdWrVar(pairs.data(), count)) : QByteArray();
    return commandPath(frame, false);
}

// The keys of varCache are the list that pollStep reads. Each starts at 0 until its first reply,
// and registering an address again also sets it back to 0. The wake ends the sleep of a loop that
// had nothing to poll.
void AsynchronousClient::registerVars(int32_t* addrs, int count)
{
    Guard guard(this);
    if (!addrs || count < 1)
        return;
    for (int i = 0; i < count; ++i)
        varCache.insert(addrs[i], 0);
    m_wake.wakeAll();
}

// Addresses that are not registered are ignored. In asynchronous mode a reply already on its way
// does not bring a removed address back, since onReciveCmdRdVar stores only registered keys.
void AsynchronousClient::removeVars(int32_t* addrs, int count)
{
    Guard guard(this);
    if (!addrs || count < 1)
        return;
    for (int i = 0; i < count; ++i)
        varCache.remove(addrs[i]);
}

// Does nothing in blocking mode, where the cache holds the results of the last read, not
// registrations.
void AsynchronousClient::clearVars()
{
    Guard guard(this);
    if (syncMode == 0)
        varCache.clear();
}

namespace {

const char* const RegisterBitsSig =
    "long int AsynchronousClient::registerBits(long int, AsynchronousClient::BitType, long int*, int)";
const char* const RemoveBitsSig =
    "long int AsynchronousClient::removeBits(long int, AsynchronousClient::BitType, long int*, int)";

}  // namespace

// Checks shared by registerBits and removeBits, made with their guard held. Returns 0 to go on, 7
// without a connection, 6 in blocking mode, where there is no polling to register for, and 1 for
// bad arguments.
int32_t AsynchronousClient::checkBitRegistration(const char* signature, int32_t channel, BitType type, int32_t* bits,
                                                 int count)
{
    if (!socketConnected()) {
        logSocketDisconnected(signature, true);
        return 7;
    }
    if (syncMode != 0) {
        qDebug() << signature << " CommModeError";
        return 6;
    }
    if (!bits || count < 1 || type < 0 || type > 6 || channel < 1 || channel > 99) {
        qDebug() << signature << " ParError address=" << static_cast<void*>(bits) << " count=" << count
                 << " channel=" << channel << " type=" << int32_t(type);
        return 1;
    }
    return 0;
}

int32_t AsynchronousClient::registerBits(int32_t channel, BitType type, int32_t* bits, int count)
{
    Guard guard(this);
    if (const int32_t refused = checkBitRegistration(RegisterBitsSig, channel, type, bits, count))
        return refused;
    // Registration is by word: bits 0 to 31 of an area share one key, so registering all of them
    // adds a single polled address.
    for (int i = 0; i < count; ++i)
        varCache.insert(bitWordAddress(channel, bits[i], type), 0);
    m_wake.wakeAll();
    return 0;
}

int32_t AsynchronousClient::removeBits(int32_t channel, BitType type, int32_t* bits, int count)
{
    Guard guard(this);
    if (const int32_t refused = checkBitRegistration(RemoveBitsSig, channel, type, bits, count))
        return refused;
    // Removes the whole word, so the other bits of that word are no longer polled either and must
    // be registered again if still wanted.
    for (int i = 0; i < count; ++i)
        varCache.remove(bitWordAddress(channel, bits[i], type));
    return 0;
}

// Reads the words that hold the bits, then writes 0 or 1 per bit into values. In asynchronous mode
// the words come from the cache, and a bit whose word is not registered reads as 0.
int32_t AsynchronousClient::readBits(int32_t channel, BitType type, int32_t* bits, int count, int32_t* values)
{
    static const char* const sig =
        "long int AsynchronousClient::readBits(long int, AsynchronousClient::BitType, long int*, int, long int*)";
    Guard guard(this);
    if (!socketConnected()) {
        logSocketDisconnected(sig, false);
        return 7;
    }
    if (!values || !bits || count < 1 || channel < 1 || channel > 99 || type < 0 || type > 6) {
        if (debugFlags & 1)
            qDebug() << sig << " ParError address=" << static_cast<void*>(bits) << " count=" << count
                     << " value=" << static_cast<void*>(values) << " channel=" << channel << " type=" << int32_t(type);
        return 1;
    }
    int32_t result = 0;
    if (syncMode != 0) {
        varCache.clear();
        replyAddrList.clear();
        sendFrame.clear();
        // Using the cache keys as a set asks for each word once: bits 3, 7 and 40 need only two
        // words. The keys then serve as both request and replyAddrList, so their order agrees.
        for (int i = 0; i < count; ++i)
            varCache.insert(bitWordAddress(channel, bits[i], type), 0);
        replyAddrList = varCache.keys();
        QVector<int32_t> words = replyAddrList.toVector();
        sendFrame = builtFrame(makeCmdRdVar(words.data(), words.size()));
        if (!sendAndWait())
            return 111;
        result = errorFlag ? 3 : 0;
    }
    for (int i = 0; i < count; ++i)
        values[i] = bitValue(varCache.value(bitWordAddress(channel, bits[i], type), 0), bits[i]) ? 1 : 0;
    return result;
}
