#include "nprotocol_client.h"

#include "checksum.h"

#include <QDebug>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr uint8_t AddressByte = 1;

// Address rule shared by checkAddress and the run read: the number read as
// unsigned is at most the highest address and its offset at most 169999.
bool validAddress(uint32_t address)
{
    return address <= uint32_t(NProtocol_Client::MaxAddress)
        && address % 1000000u <= uint32_t(NProtocol_Client::MaxOffset);
}

// Bytes of a zero-terminated text before its end, the first byte below 1 read
// as signed (0, or 0x80 and above); looks at no more than `limit` bytes.
int32_t textLength(const char* text, int32_t limit)
{
    int32_t n = 0;
    while (n < limit && static_cast<signed char>(text[n]) >= 1)
        ++n;
    return n;
}

uint8_t wireFileType(NProtocol_Client::FileType type)
{
    switch (type) {
    case NProtocol_Client::DncText:
        return 1;
    case NProtocol_Client::ProgramFile:
        return 3;
    case NProtocol_Client::FileKind3:
        return 4;
#if NPROTOCOL_VARIANT == NPROTOCOL_FULL
    case NProtocol_Client::FileKind17:
        return 17;
#endif
    default:
        return 5;
    }
}

// Sub-code of an information item; -1 for an item this variant lacks.
int infSubCode(NProtocol_Client::CncInf item)
{
    const int n = int(item);
    if (n >= 0 && n <= 3)
        return n + 1;
#if NPROTOCOL_VARIANT == NPROTOCOL_SMALL
    return n == 4 ? 0xF0 : -1;
#else
    return n == 4 ? 5 : n == 5 ? 0xF0 : -1;
#endif
}

}  // namespace

// One received reply: bounds-checked access to its body.
class NProtocol_Client::Reply
{
public:
    Reply(NProtocol_Client& codec, char* body, int32_t length, int32_t frameLength)
        : codec(codec), body(body), length(length), frameLength(frameLength)
    {
    }

    bool has(int32_t bytes) const { return bytes <= length; }
    uint8_t byte(int32_t pos) const { return static_cast<uint8_t>(body[pos]); }
    int32_t state(int32_t pos) const { return static_cast<signed char>(body[pos]); }
    int32_t value(int32_t pos) const { return codec.rdlongData(body + pos); }

    // Whether `count` values from `pos` lie inside the body.
    bool holds(int32_t pos, int32_t count) const { return count < 1 || has(pos + 4 * count); }

    // Decodes `count` values from `pos` into `out`; null when count < 1.
    int32_t* values(int32_t pos, int32_t count, int32_t* out) const
    {
        if (count < 1)
            return nullptr;
        for (int32_t i = 0; i < count; ++i)
            out[i] = value(pos + 4 * i);
        return out;
    }

    // Bytes from `pos` to the end of the body.
    QByteArray tail(int32_t pos) const
    {
        return pos < length ? QByteArray(body + pos, length - pos) : QByteArray();
    }

    // Ends the body with a 0 byte so that texts handed on stay inside the
    // frame; false when the receive buffer has no room for it.
    bool terminate()
    {
        const int32_t end = int32_t(body - codec.recvBuf) + length;
        if (end >= codec.recvBufSize)
            return false;
        body[length] = 0;
        return true;
    }

    NProtocol_Client& codec;
    char* body;
    int32_t length;       // body bytes, without header and trailer
    int32_t frameLength;  // the whole reply
};

NProtocol_Client::NProtocol_Client(char* sendBuf, char* recvBuf, TransmissionMode mode,
                                   int32_t sendBufSize, int32_t recvBufSize)
    : sendBuf(sendBuf), recvBuf(recvBuf), sendBufSize(sendBufSize), recvBufSize(recvBufSize), transMode(mode)
{
    switch (mode) {
    case TCP:
        maxFrameSize = 260;
        maxRdVar = 64;
        dataOffset = 7;
        return;
    case RTU:
        maxFrameSize = 255;
        maxRdVar = 63;
#if NPROTOCOL_VARIANT == NPROTOCOL_FULL
        dataOffset = 1;
#else
        dataOffset = 0;
#endif
        return;
#if NPROTOCOL_VARIANT == NPROTOCOL_FULL
    case ASCII:
        maxFrameSize = 255;
        maxRdVar = 63;
        dataOffset = 2;
        return;
#endif
    default:
        maxFrameSize = 500;
        maxRdVar = 124;
        dataOffset = 0;
        return;
    }
}

NProtocol_Client::~NProtocol_Client() = default;

bool NProtocol_Client::knownMode() const
{
#if NPROTOCOL_VARIANT == NPROTOCOL_FULL
    return transMode == TCP || transMode == RTU || transMode == ASCII;
#else
    return transMode == TCP || transMode == RTU;
#endif
}

int32_t NProtocol_Client::trailerSize() const
{
    return transMode == TCP ? 0 : 2;
}

int32_t NProtocol_Client::beginFrame(int32_t bodyLength, bool terminated)
{
    if (!knownMode() || !sendBuf)
        return -1;
    const int32_t bodyEnd = dataOffset + bodyLength;
    const int32_t needed = std::max(bodyEnd + trailerSize(), bodyEnd + (terminated ? 1 : 0));
    if (needed > sendBufSize)
        return -1;
    if (transMode == ASCII) {
        sendBuf[0] = ':';
        sendBuf[1] = char(AddressByte);
    } else if (transMode == RTU && dataOffset == 1) {
        sendBuf[0] = char(AddressByte);
    }
    return dataOffset;
}

int32_t NProtocol_Client::endFrame(int32_t end, bool lrcTrailer)
{
    if (transMode == TCP) {
        addMbap(int16_t(end));
        return end;
    }
#if NPROTOCOL_VARIANT == NPROTOCOL_FULL
    if (lrcTrailer && transMode == ASCII) {
        addLRC(end);
        sendBuf[end++] = '\n';
        return end;
    }
#else
    Q_UNUSED(lrcTrailer)
#endif
    addCRC(end);
    return end;
}

// ---- framing helpers -------------------------------------------------------

void NProtocol_Client::addMbap(int16_t length)
{
    std::memset(sendBuf, 0, 4);
    wrShortData(sendBuf + 4, int16_t(length - 6));
    sendBuf[6] = 0;
}

void NProtocol_Client::addCRC(int32_t& length)
{
    const uint16_t crc = calCRC(sendBuf, int16_t(length));
    wrShortData(sendBuf + length, int16_t(crc));
    length += 2;
}

uint16_t NProtocol_Client::calCRC(const char* data, int16_t length)
{
    return cnc::crc16(data, length);
}

#if NPROTOCOL_VARIANT == NPROTOCOL_FULL
void NProtocol_Client::addLRC(int32_t& length)
{
    sendBuf[length] = char(calLRC(sendBuf, int16_t(length)));
    length += 1;
}

uint8_t NProtocol_Client::calLRC(const char* data, int16_t length)
{
    return cnc::lrc8(data, length);
}
#endif

void NProtocol_Client::wrlongData(char* dst, int32_t value) const
{
    const uint32_t v = uint32_t(value);
    for (int i = 0; i < 4; ++i)
        dst[bigEndian ? 3 - i : i] = char(v >> (8 * i));
}

int32_t NProtocol_Client::rdlongData(const char* src) const
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(static_cast<uint8_t>(src[bigEndian ? 3 - i : i])) << (8 * i);
    return int32_t(v);
}

void NProtocol_Client::wrShortData(char* dst, int16_t value) const
{
    const uint16_t v = uint16_t(value);
    dst[bigEndian ? 1 : 0] = char(v & 0xFF);
    dst[bigEndian ? 0 : 1] = char(v >> 8);
}

int16_t NProtocol_Client::rdShortData(const char* src) const
{
    const uint8_t lo = static_cast<uint8_t>(src[bigEndian ? 1 : 0]);
    const uint8_t hi = static_cast<uint8_t>(src[bigEndian ? 0 : 1]);
    return int16_t(uint16_t(hi << 8 | lo));
}

bool NProtocol_Client::checkAddress(int32_t address)
{
    return address >= 0 && validAddress(uint32_t(address));
}

bool NProtocol_Client::latin1Holds(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
}

bool NProtocol_Client::nameFits(const char* name)
{
    if (!name)
        return false;
    const int32_t n = textLength(name, MaxNameLength + 1);
    return n <= MaxNameLength && name[n] == '\0';
}

// ---- variable frames -------------------------------------------------------

template <typename Addresses>
int32_t NProtocol_Client::buildAddressList(int code, const Addresses& addresses, int32_t count, bool lrcTrailer)
{
    if (count < 1 || count > maxRdVar)
        return 0;
    int32_t pos = beginFrame(2 + 4 * count);
    if (pos < 0)
        return 0;
    sendBuf[pos++] = char(code);
    sendBuf[pos++] = char(count);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t address = addresses[i];
        if (!checkAddress(address))
            return 0;
        wrlongData(sendBuf + pos, address);
        pos += 4;
    }
    return endFrame(pos, lrcTrailer);
}

int32_t NProtocol_Client::makeCmdRdVar(int32_t* addresses, int32_t count)
{
    if (!addresses)
        return 0;
    return buildAddressList('B', addresses, count, false);
}

int32_t NProtocol_Client::makeCmdRdVar(int32_t start, int32_t count)
{
#if NPROTOCOL_VARIANT == NPROTOCOL_FULL
    const char code = 'A';
#else
    const char code = 'B';
#endif
    if (count < 1 || count > maxRdVar)
        return 0;
    // The address one past the run must itself be valid.
    if (!validAddress(uint32_t(start)) || !validAddress(uint32_t(start) + uint32_t(count)))
        return 0;
    int32_t pos = beginFrame(2 + 4 * count);
    if (pos < 0)
        return 0;
    sendBuf[pos++] = code;
    sendBuf[pos++] = char(count);
    for (int32_t i = 0; i < count; ++i) {
        wrlongData(sendBuf + pos, start + i);
        pos += 4;
    }
    return endFrame(pos);
}

int32_t NProtocol_Client::makeCmdWrVar(Variable* variables, int32_t count)
{
    if (!variables || count < 1 || count > maxWrVar)
        return 0;
    int32_t pos = beginFrame(2 + 8 * count);
    if (pos < 0)
        return 0;
    sendBuf[pos++] = 'D';
    sendBuf[pos++] = char(count);
    for (int32_t i = 0; i < count; ++i) {
        if (!checkAddress(variables[i].address))
            return 0;
        wrlongData(sendBuf + pos, variables[i].address);
        wrlongData(sendBuf + pos + 4, variables[i].value);
        pos += 8;
    }
    return endFrame(pos);
}

#if NPROTOCOL_VARIANT == NPROTOCOL_FULL
int32_t NProtocol_Client::makeCmdRdVarList(const QList<int32_t>& addresses, int code)
{
    return buildAddressList(code, addresses, int32_t(addresses.size()), true);
}

int32_t NProtocol_Client::makeCmdRdCountVars(int32_t start, int32_t count)
{
    int32_t pos = beginFrame(9);
    if (pos < 0)
        return 0;
    sendBuf[pos++] = 'A';
    wrlongData(sendBuf + pos, start);
    wrlongData(sendBuf + pos + 4, count);
    return endFrame(pos + 8);
}
#elif NPROTOCOL_VARIANT == NPROTOCOL_REDUCED
int32_t NProtocol_Client::makeCmdRdVarList(const QList<int32_t>& addresses)
{
    return buildAddressList('B', addresses, int32_t(addresses.size()), false);
}
#endif

// ---- fixed-layout frames ---------------------------------------------------

int32_t NProtocol_Client::buildFrame(uint8_t code, int sub, std::initializer_list<uint8_t> bytes,
                                     std::initializer_list<int32_t> values, const char* text,
                                     int32_t textSize, bool terminated)
{
    const int32_t fixed = 1 + (sub == NoSub ? 0 : 1) + int32_t(bytes.size()) + 4 * int32_t(values.size());
    if (textSize > sendBufSize - fixed)
        return 0;
    int32_t pos = beginFrame(fixed + textSize, terminated);
    if (pos < 0)
        return 0;
    sendBuf[pos++] = char(code);
    if (sub != NoSub)
        sendBuf[pos++] = char(sub);
    for (uint8_t b : bytes)
        sendBuf[pos++] = char(b);
    for (int32_t v : values) {
        wrlongData(sendBuf + pos, v);
        pos += 4;
    }
    if (textSize > 0) {
        std::memcpy(sendBuf + pos, text, size_t(textSize));
        pos += textSize;
    }
    if (terminated)
        sendBuf[pos] = 0;
    return endFrame(pos);
}

// ---- file, text transfer and program start frames --------------------------

#if NPROTOCOL_VARIANT == NPROTOCOL_SMALL
int32_t NProtocol_Client::makeCmdSetFileInf(FileType type, int32_t channel, const char* name)
{
    const int sub = 1;
#else
int32_t NProtocol_Client::makeCmdSetFileInf(FileType type, int32_t channel, const char* name, bool queryState)
{
    const int sub = queryState ? 6 : 1;
#endif
    if (!name)
        return 0;
    return buildFrame('d', sub, {uint8_t(channel), wireFileType(type)}, {}, name,
                      textLength(name, MaxNameLength), true);
}

int32_t NProtocol_Client::buildText(int sub, const char* text, int32_t length)
{
    if (!text || length > MaxTextLength)
        return 0;
    return buildFrame('d', sub, {}, {}, text, std::max(length, 0), true);
}

int32_t NProtocol_Client::makeCmdOverWriteTxt2File(const char* text)
{
    return text ? buildText(3, text, textLength(text, MaxTextLength + 1)) : 0;
}

int32_t NProtocol_Client::makeCmdAppendTxt2File(const char* text)
{
    return text ? buildText(2, text, textLength(text, MaxTextLength + 1)) : 0;
}

int32_t NProtocol_Client::makeCmdOverWriteTxt2File(const char* text, int32_t length)
{
    return buildText(3, text, length);
}

int32_t NProtocol_Client::makeCmdAppendTxt2File(const char* text, int32_t length)
{
    return buildText(2, text, length);
}

int32_t NProtocol_Client::makeCmdFileTranEnd()
{
    return buildFrame('d', 4, {}, {});
}

int32_t NProtocol_Client::makeCmdRequestSendNextTxt()
{
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    const int32_t length = buildFrame('d', 5, {}, {});
    std::this_thread::sleep_until(due);
    return length;
}

int32_t NProtocol_Client::makeCmdReset(int32_t channel)
{
    return buildFrame('f', 3, {uint8_t(channel)}, {});
}

int32_t NProtocol_Client::makeCmdCycStart(int32_t channel, const char* name)
{
    if (!name)
        return 0;
    return buildFrame('f', 4, {uint8_t(channel)}, {}, name, textLength(name, MaxNameLength), true);
}

int32_t NProtocol_Client::makeCmdGetCncInf(CncInf item, const char* text)
{
    const int sub = infSubCode(item);
    if (sub < 0 || !text)
        return 0;
    return buildFrame('g', sub, {}, {}, text, textLength(text, MaxNameLength), true);
}

#if NPROTOCOL_VARIANT != NPROTOCOL_SMALL
int32_t NProtocol_Client::makeCmdOpenReadFile(const char* path)
{
    if (!path)
        return 0;
    return buildFrame('c', 1, {}, {}, path, textLength(path, MaxNameLength), true);
}

int32_t NProtocol_Client::makeCmdReadFile() { return buildFrame('c', 2, {}, {}); }
int32_t NProtocol_Client::makeCmdCloseReadFile() { return buildFrame('c', 3, {}, {}); }

// ---- oscilloscope and watchdog frames ---------------------------------------

int32_t NProtocol_Client::makeCmdSetOscAxis(int32_t channel, int32_t axis, int32_t type)
{
    return buildFrame('i', 1, {}, {channel, axis, type});
}

int32_t NProtocol_Client::makeCmdSetOscTransEn(int32_t enable)
{
    return buildFrame('i', 2, {}, {enable});
}

int32_t NProtocol_Client::makeCmdGetOscPoint(int32_t value, int32_t count)
{
    if (count < 1 || count > maxRdVar)
        return 0;
    return buildFrame('i', 3, {}, {value, count});
}

int32_t NProtocol_Client::makeCmdCheckTcpWdt() { return buildFrame('p', NoSub, {}, {}); }
#endif

#if NPROTOCOL_VARIANT == NPROTOCOL_FULL
int32_t NProtocol_Client::makeCmdSetCncType(char a, char b)
{
    return buildFrame('d', 8, {uint8_t(a), uint8_t(b)}, {});
}

// ---- binary file, file information and current error frames -----------------

namespace {

// As many bytes of the UTF-8 form as the text has UTF-16 units.
QByteArray utf8Units(const QString& text)
{
    return text.toUtf8().left(text.size());
}

}  // namespace

int32_t NProtocol_Client::makeCmdBinFileOpen(int32_t value, const QString& name)
{
    const QByteArray bytes = utf8Units(name);
    return buildFrame(0x83, 1, {}, {value}, bytes.constData(), int32_t(bytes.size()), true);
}

int32_t NProtocol_Client::makeCmdBinFileWrite(const QString& data)
{
    const QByteArray bytes = utf8Units(data);
    return buildFrame(0x83, 2, {}, {int32_t(data.size())}, bytes.constData(), int32_t(bytes.size()), true);
}

int32_t NProtocol_Client::makeCmdBinFileClose() { return buildFrame(0x83, 3, {}, {}); }

int32_t NProtocol_Client::makeCmdGetCncFileInf(const QString& path)
{
    const QByteArray bytes = path.toLatin1();
    return buildFrame(0x84, NoSub, {}, {}, bytes.constData(), int32_t(bytes.size()));
}

int32_t NProtocol_Client::makeCmdBinFileReadOpen(int32_t value, int32_t type, const QString& name)
{
    const QByteArray bytes = utf8Units(name);
    const int32_t length = buildFrame('e', 1, {uint8_t(value), uint8_t(type)}, {}, bytes.constData(),
                                      int32_t(bytes.size()), true);
    for (int32_t field : {value, type}) {
        char a[4];
        wrlongData(a, field);
        qDebug() << "a[0]==" << uint8_t(a[0]) << "a[1]==" << uint8_t(a[1]) << "a[2]==" << uint8_t(a[2])
                 << "a[3]==" << uint8_t(a[3]);
    }
    return length;
}

int32_t NProtocol_Client::makeCmdBinFileRead() { return buildFrame('e', 2, {}, {}); }
int32_t NProtocol_Client::makeCmdBinFileReRead() { return buildFrame('e', 3, {}, {}); }

int32_t NProtocol_Client::makeCmdCurErrSelect(char a, char b)
{
    return buildFrame(0x85, 1, {uint8_t(a), uint8_t(b)}, {});
}

int32_t NProtocol_Client::makeCmdCurErrRead() { return buildFrame(0x85, 2, {}, {}); }

// ---- motion, I/O and bus frames ----------------------------------------------

int32_t NProtocol_Client::makeCmdJogMotionV_Run(int32_t ch, int32_t tmpAxis, int32_t tmpFeed, int32_t tmpIsNegDir,
                                                int32_t tmpIsFast)
{
    return buildFrame('r', 1, {}, {ch, tmpAxis, tmpFeed, tmpIsNegDir, tmpIsFast});
}
int32_t NProtocol_Client::makeCmdJogMotionV_Stop(int32_t ch, int32_t tmpAxis)
{
    return buildFrame('r', 2, {}, {ch, tmpAxis});
}
int32_t NProtocol_Client::makeCmdJogMotionV_MfoSet(int32_t ch, int32_t tmpMfo)
{
    return buildFrame('r', 3, {}, {ch, tmpMfo});
}
int32_t NProtocol_Client::makeCmdJogMotionV_FastOnSet(int32_t ch, int32_t tmpIsFast)
{
    return buildFrame('r', 4, {}, {ch, tmpIsFast});
}
int32_t NProtocol_Client::makeCmdJogMotionV_Para(int32_t ch, int32_t tmpAxis, int32_t tmpFeed, int32_t tmpIsNegDir,
                                                 int32_t tmpIsFast)
{
    return buildFrame('r', 5, {}, {ch, tmpAxis, tmpFeed, tmpIsNegDir, tmpIsFast});
}
int32_t NProtocol_Client::makeCmdJogMotionV_AxesRun(int32_t ch, int32_t tmpAxisHBits, int32_t tmpAxisLBits)
{
    return buildFrame('r', 6, {}, {ch, tmpAxisHBits, tmpAxisLBits});
}
int32_t NProtocol_Client::makeCmdJogMotionP_Run(int32_t ch, int32_t tmpAxis, int32_t tmpFeed, int32_t tmpLen,
                                                int32_t tmpIsAbs, int32_t tmpIsMecCoord)
{
    return buildFrame('r', 7, {}, {ch, tmpAxis, tmpFeed, tmpLen, tmpIsAbs, tmpIsMecCoord});
}
int32_t NProtocol_Client::makeCmdJogMotionP_Stop(int32_t ch, int32_t tmpAxis)
{
    return buildFrame('r', 8, {}, {ch, tmpAxis});
}
int32_t NProtocol_Client::makeCmdJogMotionP_MfoSet(int32_t ch, int32_t tmpMfo)
{
    return buildFrame('r', 9, {}, {ch, tmpMfo});
}
int32_t NProtocol_Client::makeCmdJogMotionP_MotionIsStop(int32_t ch, int32_t tmpAxis, int32_t tmpMode)
{
    return buildFrame('r', 10, {}, {ch, tmpAxis, tmpMode});
}
int32_t NProtocol_Client::makeCmdJogMotionP_Para(int32_t ch, int32_t tmpAxis, int32_t tmpFeed, int32_t tmpLen,
                                                 int32_t tmpIsAbs, int32_t tmpIsMecCoord)
{
    return buildFrame('r', 11, {}, {ch, tmpAxis, tmpFeed, tmpLen, tmpIsAbs, tmpIsMecCoord});
}
int32_t NProtocol_Client::makeCmdJogMotionP_AxesRun(int32_t ch, int32_t tmpAxisHBits, int32_t tmpAxisLBits)
{
    return buildFrame('r', 12, {}, {ch, tmpAxisHBits, tmpAxisLBits});
}
int32_t NProtocol_Client::makeCmdJogMotionP_AxesStop(int32_t ch, int32_t tmpAxisHBits, int32_t tmpAxisLBits)
{
    return buildFrame('r', 13, {}, {ch, tmpAxisHBits, tmpAxisLBits});
}
int32_t NProtocol_Client::makeCmdJogMotionP_AxesIsStop(int32_t ch, int32_t tmpAxisHBits, int32_t tmpAxisLBits,
                                                       int32_t tmpMode)
{
    return buildFrame('r', 14, {}, {ch, tmpAxisHBits, tmpAxisLBits, tmpMode});
}
// The last sub-code of the family, not the one after AxesRun.
int32_t NProtocol_Client::makeCmdJogMotionV_AxesStop(int32_t ch, int32_t tmpAxisHBits, int32_t tmpAxisLBits)
{
    return buildFrame('r', 15, {}, {ch, tmpAxisHBits, tmpAxisLBits});
}

int32_t NProtocol_Client::makeCmdMpgSelection(int32_t ch, int32_t tmpMpgId)
{
    return buildFrame('w', 1, {}, {ch, tmpMpgId});
}
int32_t NProtocol_Client::makeCmdMpgAxesSet(int32_t ch, int32_t tmpAxisHBits, int32_t tmpAxisLBits)
{
    return buildFrame('w', 2, {}, {ch, tmpAxisHBits, tmpAxisLBits});
}
int32_t NProtocol_Client::makeCmdMpgMfoSet(int32_t ch, int32_t tmpMfo)
{
    return buildFrame('w', 3, {}, {ch, tmpMfo});
}

int32_t NProtocol_Client::makeCmdHomeRunAxis(int32_t ch, int32_t tmpAxis)
{
    return buildFrame('q', 1, {}, {ch, tmpAxis});
}
int32_t NProtocol_Client::makeCmdHomeRunAxes(int32_t ch, int32_t tmpAxisHBits, int32_t tmpAxisLBits)
{
    return buildFrame('q', 2, {}, {ch, tmpAxisHBits, tmpAxisLBits});
}
int32_t NProtocol_Client::makeCmdHomeAxisIsEnd(int32_t ch, int32_t tmpAxis)
{
    return buildFrame('q', 3, {}, {ch, tmpAxis});
}
int32_t NProtocol_Client::makeCmdHomeAxesIsEnd(int32_t ch, int32_t tmpAxisHBits, int32_t tmpAxisLBits)
{
    return buildFrame('q', 4, {}, {ch, tmpAxisHBits, tmpAxisLBits});
}
int32_t NProtocol_Client::makeCmdHomeAxisIsInProcess(int32_t ch, int32_t tmpAxis)
{
    return buildFrame('q', 5, {}, {ch, tmpAxis});
}
int32_t NProtocol_Client::makeCmdHomeAxesIsInProcess(int32_t ch, int32_t tmpAxisHBits, int32_t tmpAxisLBits)
{
    return buildFrame('q', 6, {}, {ch, tmpAxisHBits, tmpAxisLBits});
}

int32_t NProtocol_Client::makeCmdPrgCycleStart(int32_t ch) { return buildFrame('t', 1, {}, {ch}); }
int32_t NProtocol_Client::makeCmdPrgStop(int32_t ch) { return buildFrame('t', 2, {}, {ch}); }
int32_t NProtocol_Client::makeCmdPrgPause(int32_t ch, int32_t a, int32_t b) { return buildFrame('t', 3, {}, {ch, a, b}); }
int32_t NProtocol_Client::makeCmdPrgSingleBlockSet(int32_t ch, int32_t value) { return buildFrame('t', 4, {}, {ch, value}); }
int32_t NProtocol_Client::makeCmdPrgOptionSkipSet(int32_t ch, int32_t value) { return buildFrame('t', 5, {}, {ch, value}); }
int32_t NProtocol_Client::makeCmdPrgMpgTestSet(int32_t ch, int32_t value) { return buildFrame('t', 6, {}, {ch, value}); }
int32_t NProtocol_Client::makeCmdPrgMpgTestSimuSet(int32_t ch, int32_t value) { return buildFrame('t', 7, {}, {ch, value}); }
int32_t NProtocol_Client::makeCmdEmStopSet(int32_t ch, int32_t value) { return buildFrame('t', 8, {}, {ch, value}); }
int32_t NProtocol_Client::makeCmdPrgReset(int32_t ch) { return buildFrame('t', 9, {}, {ch}); }
int32_t NProtocol_Client::makeCmdAlarmRead(int32_t ch) { return buildFrame('t', 10, {}, {ch}); }

int32_t NProtocol_Client::makeCmdGetXBit(int32_t ch, int32_t area, int32_t bit)
{
    return buildFrame('u', 1, {}, {ch, area, bit});
}
int32_t NProtocol_Client::makeCmdSetXBit(int32_t ch, int32_t area, int32_t bit, int32_t value, int32_t extra)
{
    return buildFrame('u', 2, {}, {ch, area, bit, value, extra});
}

int32_t NProtocol_Client::makeCmdGetAxisMotionStatus(int32_t ch, int32_t tmpAxis) { return buildFrame('v', 1, {}, {ch, tmpAxis}); }
int32_t NProtocol_Client::makeCmdGetAxesMotionStatus(int32_t ch, int32_t a, int32_t b) { return buildFrame('v', 2, {}, {ch, a, b}); }
int32_t NProtocol_Client::makeCmdServoOnAxisSet(int32_t a, int32_t b) { return buildFrame('v', 3, {}, {a, b}); }
int32_t NProtocol_Client::makeCmdServoOnAxesSet(int32_t a, int32_t b, int32_t c, int32_t d) { return buildFrame('v', 4, {}, {a, b, c, d}); }
int32_t NProtocol_Client::makeCmdServoOnAxisGet(int32_t a) { return buildFrame('v', 5, {}, {a}); }
int32_t NProtocol_Client::makeCmdServoOnAxesGet(int32_t a, int32_t b) { return buildFrame('v', 6, {}, {a, b}); }
int32_t NProtocol_Client::makeCmdGetAxisCoord(int32_t a, int32_t b, int32_t c) { return buildFrame('v', 7, {}, {a, b, c}); }
int32_t NProtocol_Client::makeCmdGetAxesCoord(int32_t a, int32_t b, int32_t c, int32_t d) { return buildFrame('v', 8, {}, {a, b, c, d}); }

int32_t NProtocol_Client::makeCmdSetCncStaticIp(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f)
{
    return buildFrame(0x81, NoSub, {}, {a, b, c, d, e, f});
}

int32_t NProtocol_Client::makeCmdBusParameterInit() { return buildFrame(0x82, 1, {}, {}); }
int32_t NProtocol_Client::makeCmdBusAxisParameterWr(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e)
{
    return buildFrame(0x82, 2, {}, {a, b, c, d, e});
}
int32_t NProtocol_Client::makeCmdBusAxisParameterRd(int32_t a, int32_t b, int32_t c, int32_t d)
{
    return buildFrame(0x82, 3, {}, {a, b, c, d});
}
int32_t NProtocol_Client::makeCmdBusAxisParameterWrRd(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e)
{
    return buildFrame(0x82, 4, {}, {a, b, c, d, e});
}
int32_t NProtocol_Client::makeCmdBusAxisParametersWrRd(int32_t a, int32_t b, int32_t c, int32_t d)
{
    return buildFrame(0x82, 5, {}, {a, b, c, d});
}
int32_t NProtocol_Client::makeCmdBusAxisParameterFileLS(int32_t a, int32_t b, int32_t c)
{
    return buildFrame(0x82, 6, {}, {a, b, c});
}
int32_t NProtocol_Client::makeCmdBusAxesParameterFileLS(int32_t a, int32_t b) { return buildFrame(0x82, 7, {}, {a, b}); }
int32_t NProtocol_Client::makeCmdBusAxisMisCmdRun(int32_t a, int32_t b) { return buildFrame(0x82, 8, {}, {a, b}); }
int32_t NProtocol_Client::makeCmdBusGetSlvInfo(int32_t a) { return buildFrame(0x82, 9, {}, {a}); }
int32_t NProtocol_Client::makeCmdBusGetSlvHardAxisList() { return buildFrame(0x82, 10, {}, {}); }
int32_t NProtocol_Client::makeCmdBusGetSlvNum() { return buildFrame(0x82, 11, {}, {}); }
int32_t NProtocol_Client::makeCmdBusIsReady() { return buildFrame(0x82, 12, {}, {}); }
int32_t NProtocol_Client::makeCmdBusIsTimeOut() { return buildFrame(0x82, 13, {}, {}); }

int32_t NProtocol_Client::buildLists(uint8_t code, std::initializer_list<int32_t> fixed,
                                     std::initializer_list<const int32_t*> lists, int32_t count)
{
    const int32_t entries = std::max(count, 0);
    if (entries > 0 && std::find(lists.begin(), lists.end(), nullptr) != lists.end())
        return 0;
    // 64-bit so that no count can wrap the size check.
    const int64_t bodyLength = 1 + 4 * int64_t(fixed.size()) + 4 * int64_t(lists.size()) * entries;
    if (bodyLength > sendBufSize)
        return 0;
    int32_t pos = beginFrame(int32_t(bodyLength));
    if (pos < 0)
        return 0;
    sendBuf[pos++] = char(code);
    for (int32_t v : fixed) {
        wrlongData(sendBuf + pos, v);
        pos += 4;
    }
    for (int32_t i = 0; i < entries; ++i) {
        for (const int32_t* list : lists) {
            wrlongData(sendBuf + pos, list[i]);
            pos += 4;
        }
    }
    return endFrame(pos);
}

int32_t NProtocol_Client::makeCmdGetIbits(int32_t a, const int32_t* list, int32_t count)
{
    return buildLists('x', {a, count}, {list}, count);
}

int32_t NProtocol_Client::makeCmdSetPlcObits(int32_t a, const int32_t* listA, const int32_t* listB, int32_t count)
{
    return buildLists('y', {a, count}, {listA, listB}, count);
}

int32_t NProtocol_Client::makeCmdSetCncObits(int32_t a, const int32_t* listA, const int32_t* listB, int32_t count,
                                             int32_t b)
{
    return buildLists(0x80, {a, count, b}, {listA, listB}, count);
}
#endif

void NProtocol_Client::extractRdVarValues(int32_t*& values, int32_t& count)
{
    const char* body = recvBuf + dataOffset;
    count = static_cast<signed char>(body[1]);
    if (count < 1) {
        values = nullptr;
        count = 0;
        return;
    }
    values = new int32_t[count];
    for (int32_t i = 0; i < count; ++i)
        values[i] = rdlongData(body + 2 + 4 * i);
}

// ---- reply parser ----------------------------------------------------------

int32_t NProtocol_Client::analysisReciveBuffer(int32_t length)
{
    if (!knownMode() || !recvBuf || length <= dataOffset || length > recvBufSize)
        return TooShortOrUnknown;

    if (transMode == RTU) {
        if (length < 3)
            return TooShortOrUnknown;
        const uint16_t computed = calCRC(recvBuf, int16_t(length - 2));
        if (uint16_t(rdShortData(recvBuf + length - 2)) != computed)
            return ChecksumMismatch;
    }
#if NPROTOCOL_VARIANT == NPROTOCOL_FULL
    if (transMode == ASCII) {
        if (length < 3)
            return TooShortOrUnknown;
        const uint8_t computed = calLRC(recvBuf + 1, int16_t(length - 3));
        const uint8_t received = static_cast<uint8_t>(recvBuf[length - 2]);
        if (computed != received) {
            qDebug() << "NProtocol_Client::analysisReciveBuffer"
                     << "calLrc==" << computed << "recLrc==" << received << "recDataSize==" << length;
            return ChecksumMismatch;
        }
    }
#endif

    Reply reply(*this, recvBuf + dataOffset, length - dataOffset - trailerSize(), length);
    if (!reply.has(1))
        return TooShortOrUnknown;
    return dispatch(reply);
}

void NProtocol_Client::callState(StateCallback cb, void (NProtocol_Client::*handler)(int32_t), int32_t state)
{
    if (cb)
        cb(state);
    else
        (this->*handler)(state);
}

int32_t NProtocol_Client::dispatch(Reply& r)
{
#if NPROTOCOL_VARIANT != NPROTOCOL_SMALL
    // Counts are signed bytes, so no reply carries more than 127 values.
    int32_t values[128];
#endif
    const uint8_t code = r.byte(0);

#if NPROTOCOL_VARIANT == NPROTOCOL_SMALL
#define NPROTOCOL_SET_LAST_STATE(value)
#else
#define NPROTOCOL_SET_LAST_STATE(value) (lastState = (value))
#endif

    switch (code) {
#if NPROTOCOL_VARIANT == NPROTOCOL_FULL
    case 'A':
#endif
    case 'B': {
        if (!r.has(2))
            return TooShortOrUnknown;
        const int32_t count = r.state(1);
        if (!r.holds(2, count))
            return TooShortOrUnknown;
        int32_t* list = nullptr;
        int32_t n = 0;
        extractRdVarValues(list, n);
        NPROTOCOL_SET_LAST_STATE(0);
        if (cbRdVar)
            cbRdVar(0, list, n);
        else
            onReciveCmdRdVar(0, list, n);
        delete[] list;
        return Handled;
    }
    case 'D':
        NPROTOCOL_SET_LAST_STATE(0);
        callState(cbWrVar, &NProtocol_Client::onReciveCmdWrVar, 0);
        return Handled;
    case 0xC2:
        NPROTOCOL_SET_LAST_STATE(1);
        if (cbRdVar)
            cbRdVar(1, nullptr, 0);
        else
            onReciveCmdRdVar(1, nullptr, 0);
        return ReadRefused;
    case 0xC4:
        NPROTOCOL_SET_LAST_STATE(1);
        callState(cbWrVar, &NProtocol_Client::onReciveCmdWrVar, 1);
        return WriteRefused;
    case 0xE4:
        return FileRefused;
    case 0xE6:
        return ProgramRefused;

    case 'd': {
        if (!r.has(2))
            return TooShortOrUnknown;
        const uint8_t sub = r.byte(1);
        // Position of the state byte per sub-code; 0 for none.
        int32_t statePos = 0;
        switch (sub) {
        case 1:
#if NPROTOCOL_VARIANT != NPROTOCOL_SMALL
        case 6:
#endif
            statePos = 4;
            break;
        case 2:
        case 3:
        case 5:
#if NPROTOCOL_VARIANT == NPROTOCOL_FULL
        case 8:
#endif
            statePos = 2;
            break;
        case 4:
            break;
        default:
            return TooShortOrUnknown;
        }
        if (statePos && !r.has(statePos + 1))
            return TooShortOrUnknown;
        const int32_t state = statePos ? r.state(statePos) : 0;
        switch (sub) {
        case 1:
            NPROTOCOL_SET_LAST_STATE(state);
            callState(cbSetFileInf, &NProtocol_Client::onReciveCmdSetFileInf, state);
            return Handled;
        case 2:
            NPROTOCOL_SET_LAST_STATE(state);
            callState(cbAppendTxt, &NProtocol_Client::onReciveCmdAppendTxt, state);
            return Handled;
        case 3:
            NPROTOCOL_SET_LAST_STATE(state);
            callState(cbOverWriteTxt, &NProtocol_Client::onReciveCmdOverWriteTxt, state);
            return Handled;
        case 4:
            NPROTOCOL_SET_LAST_STATE(0);
            callState(cbFileTranEnd, &NProtocol_Client::onReciveCmdFileTranEnd, 0);
            return Handled;
        case 5:
            NPROTOCOL_SET_LAST_STATE(state);
            callState(cbRequestSendNext, &NProtocol_Client::onReciveCmdRequestSendNext, state);
            return state == 1 ? SendNextState1 : state == 2 ? SendNextState2 : Handled;
#if NPROTOCOL_VARIANT != NPROTOCOL_SMALL
        case 6:
            NPROTOCOL_SET_LAST_STATE(state);
            callState(cbGetFileTransState, &NProtocol_Client::onReciveCmdGetFileTransState, state);
            return Handled;
#endif
#if NPROTOCOL_VARIANT == NPROTOCOL_FULL
        case 8:
            onReciveCmdFileTranEnd(state);
            return Handled;
#endif
        }
        return TooShortOrUnknown;
    }

    case 'f': {
        if (!r.has(2))
            return TooShortOrUnknown;
        const uint8_t sub = r.byte(1);
        if (sub != 3 && sub != 4)
            return Handled;
        if (!r.has(4))
            return TooShortOrUnknown;
        const int32_t state = r.state(3);
        NPROTOCOL_SET_LAST_STATE(state);
        if (sub == 3)
            callState(cbReset, &NProtocol_Client::onReciveCmdReset, state);
        else
            callState(cbCycStart, &NProtocol_Client::onReciveCmdCycStart, state);
        return Handled;
    }

    case 'g': {
        if (!r.has(2))
            return TooShortOrUnknown;
        const uint8_t sub = r.byte(1);
        int item = -1;
#if NPROTOCOL_VARIANT == NPROTOCOL_SMALL
        if (sub >= 1 && sub <= 4)
            item = sub - 1;
        else if (sub == 0xF0)
            item = 4;
#else
        if (sub >= 1 && sub <= 5)
            item = sub - 1;
        else if (sub == 0xF0)
            item = 5;
#endif
        if (item < 0)
            return Handled;
        if (!r.terminate())
            return TooShortOrUnknown;
        onReciveCmdGetInf(CncInf(item), r.body + 2);
        return Handled;
    }

#if NPROTOCOL_VARIANT != NPROTOCOL_SMALL
    case 'c': {
        if (!r.has(2))
            return TooShortOrUnknown;
        const uint8_t sub = r.byte(1);
        if (sub == 2) {
            onRecCmdReadFile(r.body + 2, r.frameLength);
            return Handled;
        }
        if (sub != 1 && sub != 3)
            return Handled;
        if (!r.has(3))
            return TooShortOrUnknown;
        if (sub == 1)
            onRecCmdOpenReadFile(r.state(2));
        else
            onRecCmdCloseReadFile(r.state(2));
        return Handled;
    }

    case 'i': {
        if (!r.has(2))
            return TooShortOrUnknown;
        const uint8_t sub = r.byte(1);
        if (sub >= 1 && sub <= 3) {
            if (!r.has(3))
                return TooShortOrUnknown;
            const int32_t state = r.state(2);
            if (sub == 1) {
                onRecCmdSetOscAxis(state);
            } else if (sub == 2) {
                onRecCmdSetOscTransEn(state);
            } else {
                if (!r.has(4))
                    return TooShortOrUnknown;
                const int32_t count = r.state(3);
                if (!r.holds(4, count))
                    return TooShortOrUnknown;
                onRecCmdGetOscPoint(state, std::max(count, 0), r.values(4, count, values));
            }
        }
        onRecCmdCheckTcpWdt(r.state(1));
        return Handled;
    }

    case 'p':
        if (!r.has(2))
            return TooShortOrUnknown;
        onRecCmdCheckTcpWdt(r.state(1));
        return Handled;
#endif

#if NPROTOCOL_VARIANT == NPROTOCOL_FULL
    case 'e': {
        if (!r.has(2))
            return TooShortOrUnknown;
        static const char* const tags[] = {"readbinOpen==", "redbinRead111==", "redbinReRead222==", "redbinLaseRead333=="};
        const uint8_t sub = r.byte(1);
        if (sub >= 1 && sub <= 4)
            qDebug() << tags[sub - 1] << r.tail(2).toHex(' ');
        return Handled;
    }

    case 'q':
    case 'r':
    case 's':
    case 't':
    case 'u':
    case 'v':
    case 'w':
    case 0x82:
    case 0x83:
    case 0x85:
        return dispatchSubCoded(r, values);

    case 'x':
        if (!r.has(10))
            return TooShortOrUnknown;
        onRecCmdValueList(r.state(1), 2, r.values(2, 2, values));
        return Handled;
    case 'y':
    case 0x80:
    case 0x81:
        if (!r.has(2))
            return TooShortOrUnknown;
        onRecCmdState(r.state(1));
        return Handled;
    case 0x84:
        if (!r.has(2))
            return TooShortOrUnknown;
        if (!r.terminate())
            return TooShortOrUnknown;
        onRecCmdGetCncFileInf(r.state(1), r.body + 2);
        return Handled;
#endif
    }
#undef NPROTOCOL_SET_LAST_STATE

    onReciveCmdUnknown();
    return TooShortOrUnknown;
}

#if NPROTOCOL_VARIANT == NPROTOCOL_FULL
namespace {

// Reply shapes of the sub-coded motion, I/O and bus families: a state at +2,
// then `values` fixed values from +3.
enum class Shape { State, StateValues, CountedAxes, CurErrSelect, CurErrData };

struct Route {
    uint8_t code;
    uint8_t sub;
    Shape shape;
    int8_t values;
    void (NProtocol_Client::*state)(int32_t);
    void (NProtocol_Client::*list)(int32_t, int32_t, int32_t*);
};

}  // namespace
#endif

// The table-driven part of the parser lives in the class so that it may call
// the protected handlers.
#if NPROTOCOL_VARIANT == NPROTOCOL_FULL
int32_t NProtocol_Client::dispatchSubCoded(Reply& r, int32_t* values)
{
    using C = NProtocol_Client;
    static const Route routes[] = {
        {'q', 1, Shape::State, 0, &C::onRecCmdHomeRun, nullptr},
        {'q', 2, Shape::StateValues, 2, nullptr, &C::onRecCmdHomeState},
        {'q', 3, Shape::StateValues, 1, nullptr, &C::onRecCmdHomeState},
        {'q', 4, Shape::StateValues, 2, nullptr, &C::onRecCmdHomeState},
        {'q', 5, Shape::StateValues, 1, nullptr, &C::onRecCmdHomeState},
        {'q', 6, Shape::StateValues, 2, nullptr, &C::onRecCmdHomeState},
        {'r', 1, Shape::State, 0, &C::onRecCmdJogMotionV_Run, nullptr},
        {'r', 2, Shape::State, 0, &C::onRecCmdJogMotionV_Stop, nullptr},
        {'r', 3, Shape::State, 0, &C::onRecCmdJogMotionV_Set, nullptr},
        {'r', 4, Shape::State, 0, &C::onRecCmdJogMotionV_Set, nullptr},
        {'r', 5, Shape::State, 0, &C::onRecCmdJogMotionV_Set, nullptr},
        {'r', 6, Shape::State, 0, &C::onRecCmdJogMotionV_Set, nullptr},
        {'r', 7, Shape::State, 0, &C::onRecCmdJogMotionP_Run, nullptr},
        {'r', 8, Shape::State, 0, &C::onRecCmdJogMotionP_Stop, nullptr},
        {'r', 9, Shape::State, 0, &C::onRecCmdJogMotionP_Set, nullptr},
        {'r', 10, Shape::StateValues, 1, nullptr, nullptr},
        {'r', 11, Shape::State, 0, &C::onRecCmdJogMotionP_Stop, nullptr},
        {'r', 12, Shape::State, 0, &C::onRecCmdJogMotionP_Set, nullptr},
        {'r', 13, Shape::State, 0, &C::onRecCmdJogMotionP_Set, nullptr},
        {'r', 14, Shape::StateValues, 2, nullptr, &C::onRecCmdValueList},
        {'r', 15, Shape::State, 0, &C::onRecCmdJogMotionP_Set, nullptr},
        {'s', 1, Shape::StateValues, 1, nullptr, &C::onRecCmdValueList},
        {'s', 2, Shape::StateValues, 2, nullptr, &C::onRecCmdValueList},
        {'s', 3, Shape::State, 0, &C::onRecCmdSState, nullptr},
        {'s', 4, Shape::State, 0, &C::onRecCmdSState, nullptr},
        {'t', 10, Shape::StateValues, 3, nullptr, &C::onRecCmdAlarmRead},
        {'u', 1, Shape::StateValues, 1, nullptr, &C::onRecCmdValueList},
        {'u', 2, Shape::State, 0, &C::onRecCmdState, nullptr},
        {'v', 1, Shape::StateValues, 1, nullptr, &C::onRecCmdValueList},
        {'v', 2, Shape::StateValues, 2, nullptr, &C::onRecCmdValueList},
        {'v', 3, Shape::State, 0, &C::onRecCmdState, nullptr},
        {'v', 4, Shape::State, 0, &C::onRecCmdState, nullptr},
        {'v', 5, Shape::StateValues, 1, nullptr, &C::onRecCmdValueList},
        {'v', 6, Shape::StateValues, 2, nullptr, &C::onRecCmdValueList},
        {'v', 7, Shape::StateValues, 1, nullptr, &C::onRecCmdValueList},
        {'v', 8, Shape::CountedAxes, 0, nullptr, &C::onRecCmdAxesCoord},
        {'w', 1, Shape::State, 0, &C::onRecCmdState, nullptr},
        {'w', 2, Shape::State, 0, &C::onRecCmdState, nullptr},
        {'w', 3, Shape::State, 0, &C::onRecCmdState, nullptr},
        {0x82, 3, Shape::StateValues, 1, nullptr, &C::onRecCmdValueList},
        {0x82, 4, Shape::StateValues, 1, nullptr, &C::onRecCmdValueList},
        {0x82, 11, Shape::StateValues, 1, nullptr, &C::onRecCmdValueList},
        {0x83, 1, Shape::State, 0, &C::onRecCmdBinFile, nullptr},
        {0x83, 2, Shape::State, 0, &C::onRecCmdBinFile, nullptr},
        {0x83, 3, Shape::State, 0, &C::onRecCmdBinFile, nullptr},
        {0x85, 1, Shape::CurErrSelect, 0, nullptr, nullptr},
        {0x85, 2, Shape::CurErrData, 0, nullptr, nullptr},
        {0x85, 3, Shape::CurErrData, 0, nullptr, nullptr},
    };

    if (!r.has(2))
        return TooShortOrUnknown;
    const uint8_t code = r.byte(0);
    const uint8_t sub = r.byte(1);

    const Route* route = nullptr;
    for (const Route& candidate : routes) {
        if (candidate.code == code && candidate.sub == sub) {
            route = &candidate;
            break;
        }
    }
    if (!route) {
        // 't' 1 to 9 and the bus state replies share one handler.
        const bool busState = code == 0x82 && sub >= 1 && sub <= 13;
        if (!(code == 't' && sub >= 1 && sub <= 9) && !busState)
            return Handled;
        if (!r.has(3))
            return TooShortOrUnknown;
        onRecCmdState(r.state(2));
        return Handled;
    }

    switch (route->shape) {
    case Shape::State:
        if (!r.has(3))
            return TooShortOrUnknown;
        (this->*route->state)(r.state(2));
        return Handled;
    case Shape::StateValues: {
        if (!r.has(3 + 4 * route->values))
            return TooShortOrUnknown;
        int32_t* list = r.values(3, route->values, values);
        if (code == 'r' && sub == 10)
            onRecCmdJogMotionP_IsStop(r.state(2), list);
        else
            (this->*route->list)(r.state(2), route->values, list);
        return Handled;
    }
    case Shape::CountedAxes: {
        if (!r.has(4))
            return TooShortOrUnknown;
        const int32_t count = r.state(3);
        if (!r.holds(4, count))
            return TooShortOrUnknown;
        onRecCmdAxesCoord(r.state(2), count, r.values(4, count, values));
        return Handled;
    }
    case Shape::CurErrSelect:
        if (!r.has(3))
            return TooShortOrUnknown;
        onRecCmdCurErrSelect(r.state(2), r.tail(3));
        return Handled;
    case Shape::CurErrData:
        onRecCmdCurErrData(r.tail(2));
        return Handled;
    }
    return Handled;
}
#endif

// ---- default handlers: do nothing -----------------------------------------

void NProtocol_Client::onReciveCmdRdVar(int32_t, int32_t*, int32_t) {}
#if NPROTOCOL_VARIANT != NPROTOCOL_SMALL
void NProtocol_Client::onReciveCmdGetFileTransState(int32_t) {}
#endif
void NProtocol_Client::onReciveCmdSetFileInf(int32_t) {}
void NProtocol_Client::onReciveCmdOverWriteTxt(int32_t) {}
void NProtocol_Client::onReciveCmdAppendTxt(int32_t) {}
void NProtocol_Client::onReciveCmdFileTranEnd(int32_t) {}
void NProtocol_Client::onReciveCmdRequestSendNext(int32_t) {}
void NProtocol_Client::onReciveCmdWrVar(int32_t) {}
void NProtocol_Client::onReciveCmdReset(int32_t) {}
void NProtocol_Client::onReciveCmdCycStart(int32_t) {}
void NProtocol_Client::onReciveCmdGetInf(CncInf, char*) {}
#if NPROTOCOL_VARIANT != NPROTOCOL_SMALL
void NProtocol_Client::onRecCmdOpenReadFile(int32_t) {}
void NProtocol_Client::onRecCmdReadFile(char*, int32_t) {}
void NProtocol_Client::onRecCmdCloseReadFile(int32_t) {}
void NProtocol_Client::onRecCmdSetOscAxis(int32_t) {}
void NProtocol_Client::onRecCmdSetOscTransEn(int32_t) {}
void NProtocol_Client::onRecCmdGetOscPoint(int32_t, int32_t, int32_t*) {}
void NProtocol_Client::onRecCmdCheckTcpWdt(int32_t) {}
#endif
#if NPROTOCOL_VARIANT == NPROTOCOL_FULL
void NProtocol_Client::onRecCmdBinFile(int32_t) {}
void NProtocol_Client::onRecCmdCurErrSelect(int32_t, const QByteArray&) {}
void NProtocol_Client::onRecCmdCurErrData(const QByteArray&) {}
void NProtocol_Client::onRecCmdJogMotionV_Run(int32_t) {}
void NProtocol_Client::onRecCmdJogMotionV_Stop(int32_t) {}
void NProtocol_Client::onRecCmdJogMotionV_Set(int32_t) {}
void NProtocol_Client::onRecCmdJogMotionP_Run(int32_t) {}
void NProtocol_Client::onRecCmdJogMotionP_Set(int32_t) {}
void NProtocol_Client::onRecCmdJogMotionP_Stop(int32_t) {}
void NProtocol_Client::onRecCmdJogMotionP_IsStop(int32_t, int32_t*) {}
void NProtocol_Client::onRecCmdHomeRun(int32_t) {}
void NProtocol_Client::onRecCmdHomeState(int32_t, int32_t, int32_t*) {}
void NProtocol_Client::onRecCmdValueList(int32_t, int32_t, int32_t*) {}
void NProtocol_Client::onRecCmdSState(int32_t) {}
void NProtocol_Client::onRecCmdState(int32_t) {}
void NProtocol_Client::onRecCmdAlarmRead(int32_t, int32_t, int32_t*) {}
void NProtocol_Client::onRecCmdAxesCoord(int32_t, int32_t, int32_t*) {}
void NProtocol_Client::onRecCmdGetCncFileInf(int32_t, char*) {}
#endif
void NProtocol_Client::onReciveCmdUnknown() {}
