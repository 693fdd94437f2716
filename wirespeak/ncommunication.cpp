/*
 * Runs each controller command as one blocking exchange: a frame is built in the send buffer,
 * sendAndWait writes it and gathers the reply, and the parser of the base class calls the onRecive
 * handlers before sendAndWait returns. Done therefore means that a reply was handled, not that the
 * controller agreed. Whether it agreed is kept in m_error, which the file upload checks beside the
 * result. A text reply with state 2 starts further exchanges from inside the parse of the first.
 * Uploads chain these exchanges and stop at the first one that fails.
 */
#include "ncommunication.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <cstring>

namespace {
constexpr int kConnectWaitMs = 30000;
constexpr int kWriteWaitMs = 500;
constexpr int kFullPauseMs = 1000;
constexpr int32_t kChannelSpan = 1000000;
constexpr int32_t kMaxChannel = 99;
// Indexed by the area number that callers pass to readBits, so the order of the entries is part of
// the interface.
constexpr int32_t kAreaStart[] = {32048, 32624, 32176, 32240, 32304, 32592, 32560};
constexpr int kAreas = int(sizeof kAreaStart / sizeof kAreaStart[0]);

const char kParametersError[] = "parameters error.";
const char kProgramRunning[] = "program is runing.";

bool validChannel(int32_t channel)
{
    return channel >= 1 && channel <= kMaxChannel;
}

// Whether every byte of the run is a text byte (1 to 127).
bool plainText(const char* text, int length)
{
    return std::all_of(text, text + length, [](char c) { return static_cast<signed char>(c) > 0; });
}
}  // namespace

// The base class is constructed before the members, so it starts with null buffers and gets the
// real ones in the body. The gatherer's limit keeps header and payload together within BufferSize
// - 1 bytes, which leaves one byte of the receive buffer behind the longest frame.
NCommunication::NCommunication()
    : NProtocol_Client(nullptr, nullptr, TCP, BufferSize, BufferSize),
      m_send(new char[BufferSize]()),
      m_recv(new char[BufferSize]()),
      m_socket(new QTcpSocket),
      m_gatherer(BufferSize - 1 - TcpReplyGatherer::HeaderSize)
{
    sendBuf = m_send.get();
    recvBuf = m_recv.get();
}

NCommunication::~NCommunication() = default;

// Counts up to the first byte that is 0 or above 127, which is negative as a signed char. The
// bytes 'a', 'b', 0xC3 give 2.
int NCommunication::textLength(const char* text)
{
    int n = 0;
    while (static_cast<signed char>(text[n]) > 0)
        ++n;
    return n;
}

// Each channel has its own block of a million addresses, and each word holds 32 bits. Channel 2,
// area 1, bit 40 gives 1000000 + 32624 + 1 = 1032625.
int32_t NCommunication::bitWord(int32_t channel, int32_t area, int32_t bit)
{
    const int32_t start = area >= 0 && area < kAreas ? kAreaStart[area] : 0;
    return (channel - 1) * kChannelSpan + start + bit / 32;
}

// Bit 40 is bit 8 of its word. The word is shifted as unsigned, so that bit 31, the sign bit,
// reads like the others.
bool NCommunication::bitSet(int32_t word, int32_t bit)
{
    return (uint32_t(word) >> (bit % 32)) & 1u;
}

bool NCommunication::tcpConnect(const char* ip)
{
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->disconnectFromHost();
    m_socket->abort();
    // Bytes gathered from the old connection must not be joined to the first reply of the new one.
    m_gatherer.reset();
    m_socket->connectToHost(QString::fromLatin1(ip ? ip : ""), Port, QIODevice::ReadWrite,
                            QAbstractSocket::AnyIPProtocol);
    if (!m_socket->waitForConnected(kConnectWaitMs))
        return false;
    // Sends small frames at once instead of holding them back to be merged with later data.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return true;
}

// Starts the close without waiting for it, and gives true even when there was no connection.
bool NCommunication::tcpDisconnect()
{
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->disconnectFromHost();
    return true;
}

// The one path to the controller for all commands. A length of 0 or less means that no frame was
// built, and nothing is sent. The handlers run inside this call, so whatever they fill or set is
// ready when it returns.
int NCommunication::sendAndWait(int length, int timeout)
{
    if (length <= 0)
        return Refused;
    timeout = std::max(timeout, 0);
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        // Nothing can arrive: the time-out passes as for a silent controller.
        QThread::msleep(ulong(timeout));
        return NoReply;
    }
    // A reply that came after its time-out is not taken for this one's.
    do {
        m_socket->readAll();
    } while (m_socket->waitForReadyRead(0));
    // Part of a late reply may already be in the gatherer; it would spoil the next frame.
    m_gatherer.discard();

    m_socket->write(m_send.get(), length);
    m_socket->waitForBytesWritten(kWriteWaitMs);

    QElapsedTimer clock;
    clock.start();
    QByteArray received;
    QByteArray frame;
    for (;;) {
        if (m_socket->bytesAvailable() == 0) {
            // The time-out covers the whole reply, not each piece: with 1000 ms and a first piece
            // after 700 ms, about 300 ms remain for the rest. At exactly 0 one last poll is made.
            const int left = timeout - int(clock.elapsed());
            if (left < 0 || !m_socket->waitForReadyRead(left))
                return NoReply;
        }
        const QByteArray chunk = m_socket->readAll();
        received += chunk;
        m_gatherer.append(chunk);
        const TcpReplyGatherer::Result result = m_gatherer.next(frame);
        if (result == TcpReplyGatherer::FrameReady)
            break;
        if (result == TcpReplyGatherer::Garbage) {
            // No reading of its length fits: the parser refuses it as it came.
            frame = received.left(BufferSize - 1);
            break;
        }
    }
    // The frame fits in both cases: the gatherer limits a complete one, and the other was cut to
    // BufferSize - 1.
    std::memcpy(m_recv.get(), frame.constData(), size_t(frame.size()));
    switch (analysisReciveBuffer(frame.size())) {
    case Handled:
        return Done;
    case SendNextState1:
        return StillFull;
    case SendNextState2:
        return SendNextState2;
    default:
        return Failed;
    }
}

int NCommunication::readVars(int32_t* addresses, int32_t count, int32_t* values, int timeout)
{
    if (!addresses || !values || count < 1 || timeout < 1)
        return Refused;
    // Set before sending, because onReciveCmdRdVar copies the values during the parse. The array
    // is left untouched unless the reply has state 0.
    m_readTo = values;
    m_readCount = count;
    return sendAndWait(makeCmdRdVar(addresses, count), timeout);
}

int NCommunication::writeVars(int32_t* addresses, int32_t count, int32_t* values, int timeout)
{
    if (!addresses || !values || count < 1 || count > maxWrVar)
        return Refused;
    std::unique_ptr<Variable[]> pairs(new Variable[size_t(count)]);
    for (int32_t i = 0; i < count; ++i)
        pairs[i] = {addresses[i], values[i]};
    const int32_t length = makeCmdWrVar(pairs.get(), count);
    // The frame already holds the pairs, so their memory need not be kept through the wait.
    pairs.reset();
    return sendAndWait(length, timeout);
}

int NCommunication::readBits(int32_t channel, int32_t area, int32_t* bits, int32_t count, int32_t* results,
                             int timeout)
{
    // A negative bit number names no bit of the area.
    if (!bits || !results || count < 1 || timeout < 1 || !validChannel(channel) || area < 0 || area >= kAreas
        || std::any_of(bits, bits + count, [](int32_t b) { return b < 0; }))
        return Refused;
    std::unique_ptr<int32_t[]> words(new int32_t[size_t(count)]);
    std::unique_ptr<int32_t[]> values(new int32_t[size_t(count)]());
    // One word is asked for per bit, even when bits share a word: bits 3 and 5 of area 0 on
    // channel 1 both give 32048. This keeps values[i] matched to bits[i].
    for (int32_t i = 0; i < count; ++i)
        words[i] = bitWord(channel, area, bits[i]);
    const int result = readVars(words.get(), count, values.get(), timeout);
    // The target array ends with this function, so the handler must not keep a pointer to it.
    m_readTo = nullptr;
    m_readCount = 0;
    if (result == Done) {
        for (int32_t i = 0; i < count; ++i)
            results[i] = bitSet(values[i], bits[i]) ? 1 : 0;
    }
    return result;
}

int NCommunication::reset(int32_t channel, int timeout)
{
    if (!validChannel(channel) || timeout < 1)
        return Refused;
    return sendAndWait(makeCmdReset(channel), timeout);
}

int NCommunication::cycStart(int32_t channel, const char* name, int timeout)
{
    // A name goes whole or not at all: one cut short starts another program.
    // An empty one is the controller's to judge.
    if (!validChannel(channel) || timeout < 1 || !nameFits(name))
        return Refused;
    return sendAndWait(makeCmdCycStart(channel, name), timeout);
}

// The callers here use file type 0 for MDI, 1 for DNC and 2 for a program file.
int NCommunication::setTransFileType(int fileType, int32_t channel, const char* name, int timeout)
{
    // A program file is stored under its name, whole; an empty one is the
    // controller's to judge.
    if (timeout < 1 || !validChannel(channel) || !nameFits(name) || fileType < 0 || fileType > 2)
        return Refused;
    return sendAndWait(makeCmdSetFileInf(FileType(fileType), channel, name), timeout);
}

// The length is passed along because blocks read from a file have no 0 byte at their end. A length
// of 0 is allowed, which an empty file and the last block of an upload may need.
int NCommunication::sendText(bool overwriteText, const char* text, int length, int timeout)
{
    // A text is sent whole or not at all: a byte of 0 or above 127 inside it
    // would end it early on the wire.
    if (length > BlockSize || !plainText(text, length))
        return Refused;
    return sendAndWait(overwriteText ? makeCmdOverWriteTxt2File(text, length) : makeCmdAppendTxt2File(text, length),
                       timeout);
}

int NCommunication::overwrite(const char* text, int timeout)
{
    if (!text)
        return Refused;
    // Looks at one byte more than a block: a longer text gives BlockSize + 1, which sendText
    // refuses without the rest being scanned.
    return sendText(true, text, int(strnlen(text, BlockSize + 1)), timeout);
}

int NCommunication::append(const char* text, int timeout)
{
    if (!text)
        return Refused;
    return sendText(false, text, int(strnlen(text, BlockSize + 1)), timeout);
}

int NCommunication::fileEnd(int timeout)
{
    return sendAndWait(makeCmdFileTranEnd(), timeout);
}

// Four exchanges in a fixed order: file type, text, file end, start. The time-out applies to each
// of them, not to the sum. Refused means that nothing was sent; Failed may leave the first steps
// done.
int NCommunication::uploadMdiStr(int32_t channel, const char* text, int timeout)
{
    if (timeout < 1 || !validChannel(channel) || !text || !plainText(text, int(std::strlen(text))))
        return Refused;
    if (setTransFileType(0, channel, "MDI", timeout) != Done || overwrite(text, timeout) != Done
        || fileEnd(timeout) != Done || cycStart(channel, "MDI", timeout) != Done)
        return Failed;
    return Done;
}

int NCommunication::uploadDncFile(int32_t channel, const char* path, int timeout)
{
    return uploadFile(Upload::Dnc, channel, path, timeout);
}

int NCommunication::uploadCncFile(int32_t channel, const char* path, int timeout)
{
    return uploadFile(Upload::ProgramFile, channel, path, timeout);
}

bool NCommunication::uploadReadable()
{
    // Every block is read and checked before anything is sent: a file that
    // cannot be read whole, or holds a byte the wire would cut at, is refused.
    char block[BlockSize];
    for (;;) {
        const qint64 n = m_upload.read(block, BlockSize);
        if (n < 0 || (n > 0 && !plainText(block, int(n))))
            return false;
        // At the end of the file, back to the start for sendUpload, which reads it again. An empty
        // file passes.
        if (n == 0)
            return m_upload.seek(0);
    }
}

int NCommunication::uploadFile(Upload kind, int32_t channel, const char* path, int timeout)
{
    if (timeout < 1 || !validChannel(channel) || !path)
        return Refused;
    const QString file = QString::fromLocal8Bit(path);
    // The name goes out as Latin-1 and only whole: plain text, whose UTF-8
    // and Latin-1 forms agree (Latin-1 puts '?' for what it cannot hold).
    const QByteArray name = kind == Upload::Dnc ? QByteArray("DNC") : QFileInfo(file).fileName().toUtf8();
    if (!nameFits(name.constData()) || !m_upload.openFile(file))
        return Refused;
    // Both passes work on the open m_upload, and it is closed here whether they succeed or not.
    const int result = uploadReadable() ? sendUpload(kind, channel, name, timeout) : Refused;
    m_upload.close();
    return result;
}

// For DNC the cycle start goes out between the first block and the rest, so the run begins before
// the file is complete.
int NCommunication::sendUpload(Upload kind, int32_t channel, const QByteArray& name, int timeout)
{
    const bool dnc = kind == Upload::Dnc;
    // The file is sent as it is read again. Its read that reaches the end
    // fails when the file changed since it was opened (even rewritten in
    // place at the same size), so a program of two versions gets no file end.
    char block[BlockSize];
    m_error = false;
    // Both tests are needed: the result tells whether a reply was handled, m_error whether its
    // state was a refusal.
    if (setTransFileType(dnc ? 1 : 2, channel, name.constData(), timeout) != Done || m_error)
        return Failed;
    qint64 n = m_upload.read(block, BlockSize);
    if (n < 0 || sendText(true, block, int(n), timeout) != Done || m_error)
        return Failed;
    // A cycle-start error state is reported, but the upload goes on.
    if (dnc && cycStart(channel, "DNC", timeout) != Done)
        return Failed;
    // A full block means that more may follow. A file of BlockSize + 10 bytes is sent as one
    // overwrite and an append of 10. One of exactly BlockSize needs another read, which finds 0
    // bytes, so an empty append precedes the file end.
    while (n == BlockSize) {
        n = m_upload.read(block, BlockSize);
        // A refused cycle start leaves m_error set; without this reset the next block would be
        // taken as refused and the upload would stop.
        m_error = false;
        if (n < 0 || sendText(false, block, int(n), timeout) != Done || m_error)
            return Failed;
    }
    return fileEnd(timeout) == Done ? Done : Failed;
}

// Called by textState while the outer sendAndWait is still parsing, so its exchanges use the same
// socket and buffers. The limit is checked after a request, so at least one is made however small
// it is.
int NCommunication::waitAndRequestSendNext()
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // Busy on purpose: the wait runs inside a reply parse, and no event
        // may reach the caller's thread meanwhile.
        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < kFullPauseMs)
            QThread::msleep(ulong(kFullPauseMs - pause.elapsed()));
        const int result = sendAndWait(makeCmdRequestSendNextTxt(), m_sendNextTimeout);
        if (result != StillFull)
            return result;
        if (waited.elapsed() >= dncFullLimitMs)
            return StillFull;
    }
}

void NCommunication::onErrorOccured(int errorCmd, int cmdState, const char* detail)
{
    if (errCallback) {
        // The callback takes a writable pointer, so it gets a copy that lives until it returns.
        QByteArray copy(detail);
        errCallback(errorCmd, cmdState, copy.data());
        return;
    }
    qDebug().noquote() << "errorCmd:" << errorCmd << "cmdState:" << cmdState << "detail:"
                       << QString::fromUtf8(detail);
}

void NCommunication::onReciveCmdRdVar(int32_t type, int32_t* values, int32_t count)
{
    if (type == 1) {
        m_error = true;
        report(ErrRead, type, kParametersError);
        return;
    }
    if (type != 0)
        return;
    m_error = false;
    // Copies the smaller of the two counts: a reply with 5 values to a request for 3 fills 3, so
    // the caller's array is not overrun.
    if (m_readTo && values)
        std::copy_n(values, std::min(count, m_readCount), m_readTo);
}

void NCommunication::onReciveCmdSetFileInf(int32_t state)
{
    // Every state other than 0 counts as a refusal, including those with no text of their own.
    m_error = state != 0;
    if (state == 1)
        report(ErrSetFileInf, state, kParametersError);
    else if (state == 2)
        report(ErrSetFileInf, state, "target file is been executing.file transmission denied.");
    else if (state != 0)
        report(ErrSetFileInf, state, ("CmdSetFileInf:unknow state. state=" + QByteArray::number(state)).constData());
}

// State 0 accepts the text, 1 refuses it, and 2 means that the controller's memory is full. On 2
// this blocks until the controller takes more or the wait is given up. Success clears m_error, so
// an upload goes on with its next block as if the text had been accepted at once.
void NCommunication::textState(int errorCmd, int32_t state)
{
    if (state == 0) {
        m_error = false;
    } else if (state == 1) {
        m_error = true;
        report(errorCmd, state, kParametersError);
    } else if (state == 2) {
        // The numbers 1 to 4 reported below tell why the wait ended; they are not states sent by
        // the controller.
        switch (waitAndRequestSendNext()) {
        case Done:
            m_error = false;
            break;
        case Refused:
            m_error = true;
            report(ErrRequestSendNext, 1, "parameters error when send command - request send next..");
            break;
        case NoReply:
            m_error = true;
            report(ErrRequestSendNext, 2, "timer out when send command - request send next..");
            break;
        case Failed:
            m_error = true;
            report(ErrRequestSendNext, 3, "command error when send command - request send next.");
            break;
        case StillFull:
            m_error = true;
            report(ErrRequestSendNext, 4, "DNC memory still full: waiting given up.");
            break;
        default:
            break;
        }
    }
}

void NCommunication::onReciveCmdOverWriteTxt(int32_t state)
{
    textState(ErrOverwrite, state);
}

void NCommunication::onReciveCmdAppendTxt(int32_t state)
{
    textState(ErrAppend, state);
}

void NCommunication::onReciveCmdFileTranEnd(int32_t state)
{
    if (state == 0) {
        m_error = false;
    } else if (state == 1) {
        m_error = true;
        report(ErrFileEnd, state, kParametersError);
    }
}

// Nothing to do here: the state reaches waitAndRequestSendNext as the result of sendAndWait.
void NCommunication::onReciveCmdRequestSendNext(int32_t) {}

// Unlike the other state handlers, this one leaves m_error alone: a refused write is reported and
// does not count against an upload.
void NCommunication::onReciveCmdWrVar(int32_t state)
{
    if (state == 1)
        report(ErrWrite, state, kParametersError);
    else if (state == 2)
        report(ErrWrite, state, kProgramRunning);
    else if (state != 0)
        report(ErrWrite, state, "");
}

void NCommunication::onReciveCmdReset(int32_t state)
{
    m_error = state != 0;
    if (state == 1)
        report(ErrReset, state, kParametersError);
    else if (state == 2)
        report(ErrReset, state, kProgramRunning);
    else if (state != 0)
        report(ErrReset, state, "");
}

void NCommunication::onReciveCmdCycStart(int32_t state)
{
    // In a DNC upload this is reported without ending it, since sendUpload looks only at the
    // result of cycStart.
    m_error = state != 0;
    if (state == 1)
        report(ErrCycStart, state, kParametersError);
    else if (state == 2)
        report(ErrCycStart, state, kProgramRunning);
    else if (state == 3)
        report(ErrCycStart, state, "file is not exist.");
    else if (state != 0)
        report(ErrCycStart, state, "");
}

void NCommunication::onReciveCmdUnknown()
{
    m_error = true;
    report(ErrUnknown, 0, "unknown command.");
}
