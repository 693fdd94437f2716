/*
 * Feeds text to a controller over one TCP link from a worker thread of its own. Callers' threads
 * turn text into protocol frames and queue them; the worker opens the target, then sends one frame
 * at a time and waits for its reply. The reply handlers run on the worker inside awaitReply() and
 * move bufState, which picks the worker's next step in run(). queueMutex guards the queue and
 * changes of state, codecMutex the shared encoding buffer, textMutex the status text.
 */
#include "nremotebuffer.h"

#include "replymatch.h"

#include <QElapsedTimer>
#include <QMutexLocker>

#include <cstring>

namespace {

constexpr const char* mdiName = "MDI";
constexpr const char* dncName = "DNC";

// The codec carries 7-bit text: a byte outside 1 to 127 would end a piece.
bool sevenBitText(const QByteArray& text)
{
    for (char c : text)
        if (uchar(c) < 1 || uchar(c) > 127)
            return false;
    return true;
}

}  // namespace

NRemoteBuffer::NRemoteBuffer(QByteArray ip, int mode, int channel, QObject* parent)
    : QThread(parent),
      NProtocol_Client(nullptr, nullptr, TCP),
      cncIp(ip),
      fileMode(mode),
      channel(channel),
      m_sendBuffer(new char[BufferSize]()),
      m_recvBuffer(new char[BufferSize]())
{
    sendBuf = m_sendBuffer;
    recvBuf = m_recvBuffer;
    sendBufSize = BufferSize;
    recvBufSize = BufferSize;
    // Starting comes last, because the new thread encodes into and reads from the buffers handed
    // to the codec just above.
    start(QThread::InheritPriority);
}

NRemoteBuffer::~NRemoteBuffer()
{
    // The worker must have ended before the buffers go: it may still be encoding a frame or
    // reading a reply in them.
    stop();
    wait();
    delete[] m_sendBuffer;
    delete[] m_recvBuffer;
}

// Queues the whole text or nothing. A text of 2 * PieceSize + 1 bytes becomes three append frames,
// the last with one byte, and with fileMode 0 an end frame follows them. The frames are built
// before queueMutex is taken, so the two locks are not nested.
bool NRemoteBuffer::write(QByteArray text)
{
    if (!sevenBitText(text))
        return false;
    QList<QByteArray> frames;
    {
        QMutexLocker codec(&codecMutex);
        for (int at = 0; at < text.size(); at += PieceSize) {
            const int length = qMin(PieceSize, text.size() - at);
            frames.append(QByteArray(sendBuf, makeCmdAppendTxt2File(text.constData() + at, length)));
        }
        if (fileMode == 0)
            frames.append(QByteArray(sendBuf, makeCmdFileTranEnd()));
    }
    QMutexLocker lock(&queueMutex);
    const int32_t now = bufState.load();
    if ((now != Sending && now != QueueEmpty) || cmdQueue.size() > MaxQueuedFrames || writtenBytes > bufCapacity)
        return false;
    // Only clear() sets this back to zero, so it is the total accepted since then, not what is
    // still queued.
    if (fileMode == 0)
        writtenBytes += text.size();
    cmdQueue.append(frames);
    bufState = cmdQueue.isEmpty() ? QueueEmpty : Sending;
    return true;
}

// Replaces whatever is queued with a frame that opens the target again and one that overwrites it
// with empty text. Apart from the two sending states it is accepted only while the fate of a block
// is unknown, where it is the way to get the worker going again.
bool NRemoteBuffer::clear()
{
    QByteArray open = setFileInfFrame();
    QByteArray empty;
    {
        QMutexLocker codec(&codecMutex);
        empty = QByteArray(sendBuf, makeCmdOverWriteTxt2File(""));
    }
    QMutexLocker lock(&queueMutex);
    const int32_t now = bufState.load();
    if (now != Sending && now != QueueEmpty && !uncertain)
        return false;
    cmdQueue.clear();
    cmdQueue << open << empty;
    writtenBytes = 0;
    if (uncertain) {
        // The caller chose to start the file again.
        resend = false;
        uncertain = false;
        bufState = Sending;
    }
    return true;
}

int NRemoteBuffer::validCount()
{
    QMutexLocker lock(&queueMutex);
    const int32_t now = bufState.load();
    if (now != Sending && now != QueueEmpty)
        return 0;
    // With fileMode 1 the room is counted in free queue places, otherwise in bytes left of
    // bufCapacity. Both can fall below zero, since write() tests the totals before it adds its own
    // text; the result is then 0.
    const int room = fileMode == 1 ? (MaxQueuedFrames - cmdQueue.size()) * PieceSize : bufCapacity - writtenBytes;
    return qMax(0, room);
}

bool NRemoteBuffer::stop()
{
    QMutexLocker lock(&queueMutex);
    bufState = Closed;
    stopFlag = true;
    return true;
}

QByteArray NRemoteBuffer::stateInf() const
{
    QMutexLocker lock(&textMutex);
    return stateText;
}

void NRemoteBuffer::setText(const QByteArray& text)
{
    QMutexLocker lock(&textMutex);
    stateText = text;
}

// Takes queueMutex itself, so code that already holds it, such as refuseBlock(), sets bufState
// directly. The text is copied into stateText, so a caller may pass a temporary; null keeps the
// earlier text.
void NRemoteBuffer::setState(int32_t state, const char* text)
{
    QMutexLocker lock(&queueMutex);
    // A closed buffer stays closed.
    if (stopFlag)
        return;
    bufState = state;
    if (text)
        setText(text);
}

QByteArray NRemoteBuffer::setFileInfFrame()
{
    QMutexLocker codec(&codecMutex);
    const int32_t length = fileMode == 0 ? makeCmdSetFileInf(MdiText, channel, mdiName, false)
                                         : makeCmdSetFileInf(DncText, channel, dncName, false);
    return QByteArray(sendBuf, length);
}

QByteArray NRemoteBuffer::requestSendNextFrame()
{
    QMutexLocker codec(&codecMutex);
    return QByteArray(sendBuf, makeCmdRequestSendNextTxt());
}

// Sleeps in slices so that a stop is noticed early: with slices of 100, a pause of 250 sleeps 100,
// 100 and 50.
void NRemoteBuffer::pause(int ms)
{
    for (int left = ms; left > 0 && !stopFlag; left -= StopCheckMs)
        QThread::msleep(qMin(left, StopCheckMs));
}

void NRemoteBuffer::run()
{
    if (!socket.connectTo(QString::fromLatin1(cncIp), ProtocolPort, ConnectWaitMs)) {
        setState(Closed);
        return;
    }
    setState(Opening);
    while (!stopFlag) {
        if (!socket.isOpen()) {
            setState(Closed, "connection lost.");
            break;
        }
        // Tested before resend, because both are set when a block's fate is unknown, and the
        // resend branch would send that block again.
        if (uncertain) {
            pause(ClosedWaitMs);
            continue;
        }
        // curCmd still holds the unanswered frame; it has to be settled before the switch below
        // puts another in its place.
        if (resend) {
            exchange();
            continue;
        }
        switch (bufState.load()) {
        case Sending:
        case QueueEmpty: {
            bool empty;
            {
                QMutexLocker lock(&queueMutex);
                empty = cmdQueue.isEmpty();
                // The stop flag is tested under the lock so that the Closed set by stop() is not
                // overwritten.
                if (empty && !stopFlag) {
                    bufState = QueueEmpty;
                    setText("Command queue is empty.");
                } else if (!empty) {
                    curCmd = cmdQueue.takeFirst();
                }
            }
            if (empty)
                pause(EmptyQueueWaitMs);
            else if (!curCmd.isEmpty())
                exchange();
            break;
        }
        case CncFull:
            // Replacing curCmd loses no refused block: refuseBlock() has already put it back in
            // the queue.
            curCmd = requestSendNextFrame();
            exchange();
            break;
        case Opening:
            curCmd = setFileInfFrame();
            exchange();
            break;
        case Error:
            exchange();
            break;
        default:
            pause(ClosedWaitMs);
            break;
        }
    }
    socket.close();
}

// Tells whether a frame may go out again without an answer. A sub 3 frame qualifies only without
// text, which means it ends there or has a single zero byte after it; one carrying "A" does not.
bool NRemoteBuffer::repeatable(const QByteArray& frame) const
{
    const int at = TcpReplyGatherer::HeaderSize;
    if (frame.size() < at + 2 || frame[at] != 'd')
        return false;
    const char sub = frame[at + 1];
    const bool emptyText = frame.size() == at + 2 || (frame.size() == at + 3 && frame[at + 2] == '\0');
    return sub == 1 || sub == 5 || (sub == 3 && emptyText);
}

bool NRemoteBuffer::exchange()
{
    // A reply that comes late still answers the frame sent last: it is
    // awaited once more before the frame goes out again.
    if (resend && (awaitReply(ReplyWaitMs) || stopFlag || !socket.isOpen()))
        return !resend;
    // Bytes that came later still belong to no request.
    socket.discardPending();
    gather.discard();
    if (!socket.write(curCmd)) {
        resend = true;
        return false;
    }
    if (awaitReply(ReplyWaitMs))
        return true;
    if (repeatable(curCmd) || stopFlag || !socket.isOpen())
        return false;
    // Text, or the end of it, must never arrive twice: wait longer, then
    // leave the decision to the caller.
    if (awaitReply(LateReplyWaitMs - ReplyWaitMs))
        return true;
    if (stopFlag || !socket.isOpen())
        return false;
    uncertain = true;
    setState(Error, "no reply: the block may or may not have arrived. Clear or close the buffer.");
    return false;
}

// Gathers bytes until a frame answers curCmd, then lets the codec decode it from recvBuf and call
// the matching handler. Frames already gathered are tried before the time is checked, so one that
// is complete at the deadline still counts.
bool NRemoteBuffer::awaitReply(int ms)
{
    QElapsedTimer timer;
    timer.start();
    QByteArray frame;
    while (!stopFlag) {
        const TcpReplyGatherer::Result result = gather.next(frame);
        if (result == TcpReplyGatherer::FrameReady) {
            // A late reply to an earlier frame answers nothing now.
            if (!answersRequest(curCmd, frame))
                continue;
            resend = false;
            std::memcpy(recvBuf, frame.constData(), size_t(frame.size()));
            // The text family's error reply calls no handler: the frame was
            // not served.
            if (analysisReciveBuffer(frame.size()) == FileRefused)
                setState(Error, "error reply: the frame goes again.");
            return true;
        }
        if (result == TcpReplyGatherer::Garbage)
            gather.discard();
        const int left = ms - int(timer.elapsed());
        if (left <= 0)
            break;
        if (socket.waitReadable(qMin(left, StopCheckMs)))
            gather.append(socket.readAll());
        else if (!socket.isOpen())
            break;
    }
    // No reply: the frame is not counted as sent.
    resend = true;
    return false;
}

void NRemoteBuffer::onReciveCmdSetFileInf(int32_t state)
{
    switch (state) {
    case 0:
        setState(Sending, "SetFileInf Ok");
        break;
    case 1:
        setState(Error, "parameters error.");
        break;
    case 2:
        // Staying in Opening makes the worker send the open frame again until the controller
        // accepts it.
        setState(Opening, "target file is been executing.file transmission denied.");
        break;
    default:
        setState(Error, QByteArray("CmdSetFileInf:unknow state. state=" + QByteArray::number(state)).constData());
        break;
    }
}

// Puts the block back at the head, ahead of text queued since, so the order of the text is kept.
// It goes out again once a request for the next frame has been granted.
void NRemoteBuffer::refuseBlock()
{
    QMutexLocker lock(&queueMutex);
    if (stopFlag)
        return;
    cmdQueue.prepend(curCmd);
    bufState = CncFull;
}

void NRemoteBuffer::onReciveCmdOverWriteTxt(int32_t state)
{
    if (state == 0)
        setState(Sending, "OverWriteTxt Ok");
    else if (state == 1)
        setState(Error, "parameters error.");
    else if (state == 2)
        setState(CncFull, "Cnc Busy");
    else if (state == 3)
        refuseBlock();
}

// States 2 and 3 both make the worker ask before it sends more, but only 3 returns the block to
// the queue; after 2 it counts as delivered.
void NRemoteBuffer::onReciveCmdAppendTxt(int32_t state)
{
    if (state == 0)
        setState(Sending, "AppendTxt Ok");
    else if (state == 1)
        setState(Error, "parameters error.");
    else if (state == 2)
        setState(CncFull);
    else if (state == 3)
        refuseBlock();
}

void NRemoteBuffer::onReciveCmdFileTranEnd(int32_t state)
{
    if (state == 0)
        setState(Sending, "fileEnd Ok");
    else if (state == 1)
        setState(Error, "parameters error.");
}

// A grant resumes the queue from its head; a refusal keeps CncFull, so the worker asks again.
void NRemoteBuffer::onReciveCmdRequestSendNext(int32_t state)
{
    if (state == 0)
        setState(Sending, "RequestSendNext ok");
    else if (state == 1)
        setState(CncFull);
}
