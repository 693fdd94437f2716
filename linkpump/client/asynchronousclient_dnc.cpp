// DNC text transfer and program start of the link client.

#include "asynchronousclient.h"

#include <QDebug>
#include <QElapsedTimer>

#include <cstring>

bool AsynchronousClient::unsafeName(const QString& name)
{
    return name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QLatin1String(".."));
}

QByteArray AsynchronousClient::textBlock(const char* text, int32_t offset, bool& full)
{
    // Stops at the text's end, which the text rule puts at its first byte
    // outside 1 to 127.
    QByteArray block(TextBlockSize + 1, '\0');
    int32_t n = 0;
    while (n < TextBlockSize && static_cast<signed char>(text[offset + n]) >= 1) {
        block[n] = text[offset + n];
        ++n;
    }
    full = n == TextBlockSize;
    return block;
}

bool AsynchronousClient::sevenBitText(const char* text)
{
    // A byte of 128 or more would end the text early: refused whole instead.
    return !text || text[textLength(text)] == '\0';
}

int32_t AsynchronousClient::checkTextStep(const char* signature, const char* txt)
{
    if (!socketConnected()) {
        logSocketDisconnected(signature, false);
        return 7;
    }
    if (!isSetFileOk || textBroken || !txt || !sevenBitText(txt)) {
        if (debugFlags & 1)
            qDebug() << signature << "ParError: isSetFileOk "
                     << "false"
                     << " txt size(" << textLength(txt) << ") > payloadTxtSize(" << payloadTxtSize << ")";
        return 1;
    }
    return 0;
}

AsynchronousClient::DncStep AsynchronousClient::awaitDncStep(int32_t& result, bool fullRefuses)
{
    if (syncMode == 0)
        return DncStep::Done;
    takeQueueStep();
    if (!sendAndWait()) {
        result = 111;
        return DncStep::Ended;
    }
    if (lastState == 100) {
        result = 100;
        return DncStep::Ended;
    }
    if (errorFlag || (fullRefuses && dncFull)) {
        result = errorResult(true);
        return DncStep::Refused;
    }
    return DncStep::Done;
}

int32_t AsynchronousClient::setTransFileType(int32_t type, int32_t channel, const char* fileName, bool query)
{
    static const char* const sig = "long int AsynchronousClient::setTransFileType(long int, long int, char*, bool)";
    QMutexLocker sequence(&m_sequence);
    {
        Guard guard(this);
        if (!socketConnected()) {
            logSocketDisconnected(sig, false);
            return 7;
        }
        // A name the frame would cut names another file; an empty one is
        // the controller's to judge.
        if (!nameFits(fileName) || channel < 1 || channel > 99 || (type & 0xF) > 2
            || unsafeName(QString::fromLatin1(fileName, textLength(fileName)))) {
            if (debugFlags & 1)
                qDebug() << sig << " ParError channel=" << channel;
            return 1;
        }
        int32_t result = enqueueFrame(builtFrame(makeCmdSetFileInf(FileType(type), channel, fileName, query)));
        // A new transfer starts: an earlier one's loss no longer holds it.
        if (result == 0 && !query)
            textBroken = false;
        if (awaitDncStep(result, false) == DncStep::Ended || query || type == 2)
            return result;
    }
    // Empties the controller's text of the announced file.
    return overwrite("");
}

int32_t AsynchronousClient::overwrite(const char* txt)
{
    static const char* const sig = "long int AsynchronousClient::overwrite(char*)";
    QMutexLocker sequence(&m_sequence);
    {
        Guard guard(this);
        if (const int32_t refused = checkTextStep(sig, txt))
            return refused;
        bool full = false;
        const QByteArray block = textBlock(txt, 0, full);
        overwriteOk = full;
        if (debugFlags & 2)
            for (int i = 0; i < block.size() && block[i]; ++i)
                qDebug() << "  maxsize*number+count=" << i << "  letter= 0X"
                         << QByteArray::number(uint8_t(block[i]), 16).toUpper().constData();
        int32_t result = enqueueFrame(builtFrame(makeCmdOverWriteTxt2File(block.constData())));
        if (awaitDncStep(result, true) != DncStep::Done || !overwriteOk || result == 4)
            return result;
    }
    return append(txt + TextBlockSize);
}

int32_t AsynchronousClient::append(const char* txt)
{
    static const char* const sig = "long int AsynchronousClient::append(char*)";
    QMutexLocker sequence(&m_sequence);
    {
        Guard guard(this);
        if (const int32_t refused = checkTextStep(sig, txt))
            return refused;
    }
    return appendLocked(txt);
}

int32_t AsynchronousClient::appendLocked(const char* txt)
{
    int32_t offset = 0;
    // The controller refused the current block: ask for room before it goes again.
    bool askRoom = false;
    int32_t refusedBlock = 0;
    for (;;) {
        int32_t result = 0;
        {
            Guard guard(this, false);
            if (askRoom) {
                // A controller that keeps answering "full" is alive: only
                // its silence ends the wait.
                sendFrame = builtFrame(makeCmdRequestSendNextTxt());
                lastState = -1;
                // The parser counts states 1 and 2 of this reply as failures.
                if (!sendAndWait() && lastState == -1)
                    return 111;
                if (lastState == 0) {
                    askRoom = false;
                    continue;
                }
                if (lastState != 1)
                    return refusedBlock;
            } else {
                // The run loop lost a block of this transfer: no block
                // follows the gap.
                if (textBroken)
                    return 1;
                bool full = false;
                const QByteArray block = textBlock(txt, offset, full);
                appendOk = full;
                result = enqueueFrame(builtFrame(makeCmdAppendTxt2File(block.constData())));
                if (awaitDncStep(result, true) == DncStep::Ended)
                    return result;
                if (result == 0) {
                    offset += TextBlockSize;
                    if (!appendOk)
                        return 0;
                    continue;
                }
                if (syncMode == 0) {
                    // Only a full queue refuses: offered again while the
                    // loop still empties it.
                    if (!appendOk)
                        return result;
                    if (!isRunning())
                        return 7;
                } else {
                    // Every block, the last one too, waits for room.
                    refusedBlock = result;
                    askRoom = true;
                    continue;
                }
            }
        }
        // The mutex is free meanwhile: the run loop sends what is queued.
        QThread::msleep(syncMode == 0 ? 10 : AppendRetryPauseMs);
    }
}

int32_t AsynchronousClient::fileEnd()
{
    Guard guard(this);
    if (!socketConnected()) {
        logSocketDisconnected("long int AsynchronousClient::fileEnd()", false);
        return 7;
    }
    // No file end after a gap: the controller would take the text as whole.
    if (textBroken) {
        if (debugFlags & 1)
            qDebug() << "long int AsynchronousClient::fileEnd()"
                     << "text transfer broken";
        return 1;
    }
    const int32_t result = enqueueFrame(builtFrame(makeCmdFileTranEnd()));
    isSetFileOk = false;
    if (syncMode == 0)
        return result;
    takeQueueStep();
    if (!sendAndWait())
        return 111;
    return errorFlag ? errorResult(true) : result;
}

int32_t AsynchronousClient::uploadFile(int32_t type, int32_t channel, const char* fileName, const char* txt)
{
    static const char* const sig = "long int AsynchronousClient::uploadFile(long int, long int, char*, char*)";
    if (!fileName || unsafeName(QString::fromLatin1(fileName, textLength(fileName)))) {
        if (debugFlags & 1)
            qDebug() << sig << " filename parameter error ";
        return 1;
    }
    // Nothing is sent for a name or text the codec would cut short.
    if (!txt || !nameFits(fileName) || !sevenBitText(txt))
        return 1;
    // The whole sequence holds the client: no other caller's frame comes
    // between its steps.
    QMutexLocker sequence(&m_sequence);
    int32_t out = setTransFileType(type, channel, fileName, false);
    if (out != 0) {
        qDebug() << sig << " setTransFileType error "
                 << "out =" << out;
        return out;
    }
    out = overwrite(txt);
    if (out != 0) {
        qDebug() << sig << " overwrite error "
                 << "out =" << out;
        return out;
    }
    return fileEnd();
}

int32_t AsynchronousClient::checkChannel(const char* signature, int32_t channel)
{
    if (!socketConnected()) {
        logSocketDisconnected(signature, false);
        return 7;
    }
    if (channel < 1 || channel > 99) {
        if (debugFlags & 1)
            qDebug() << signature << " ParError channel=" << channel;
        return 1;
    }
    return 0;
}

int32_t AsynchronousClient::reset(int32_t channel)
{
    Guard guard(this);
    if (const int32_t refused = checkChannel("long int AsynchronousClient::reset(long int)", channel))
        return refused;
    return commandPath(builtFrame(makeCmdReset(channel)), true);
}

int32_t AsynchronousClient::cycStart(int32_t channel, const char* fileName)
{
    Guard guard(this);
    if (const int32_t refused = checkChannel("long int AsynchronousClient::cycStart(long int, char*)", channel))
        return refused;
    // A name cut short would start another program; an empty one is the
    // controller's to judge.
    if (!nameFits(fileName))
        return 1;
    return commandPath(builtFrame(makeCmdCycStart(channel, fileName)), true);
}

#if ASYNC_CLIENT_NEWEST
int32_t AsynchronousClient::setCncType(int32_t type, int32_t channel)
{
    Guard guard(this);
    if (!socketConnected()) {
        logSocketDisconnected("long int AsynchronousClient::setCncType(long int, long int)", false);
        return 7;
    }
    replyText.clear();
    return commandPath(builtFrame(makeCmdSetCncType(char(type), char(channel))), true);
}
#endif
