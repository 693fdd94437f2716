// Controller files, error texts and the running program.

#include "asynchronousclient.h"

#include <QDebug>

#include <algorithm>
#include <cstring>

// Copies the text and a closing zero into a caller's buffer taken to hold OutTextMax bytes. The
// test is >= because the zero needs a place too: OutTextMax - 1 bytes is the longest text that
// passes. With a null out it only tells whether the text would fit.
bool AsynchronousClient::copyOut(const QByteArray& text, char* out)
{
    if (text.size() >= OutTextMax)
        return false;
    if (out) {
        std::memcpy(out, text.constData(), size_t(text.size()));
        out[text.size()] = '\0';
    }
    return true;
}

// Returns a pointer into replyText itself: byte 0 is a status digit, the text follows. Callers
// must copy it before anything changes replyText again. Null means that an open, read or close
// request got no reply.
char* AsynchronousClient::getCncCurrentError(int32_t selector)
{
    Guard guard(this);
    // Holds the place of the status digit, so that texts appended later start at byte 1.
    replyText = "0";
    if (!socketConnected()) {
        replyText += "SocketDisconnected";
        replyText[0] = '7';
        qDebug() << "fileReadDate == " << replyText.constData();
        return replyText.data();
    }
    const int32_t channel = selector / 10;
    const int32_t kind = selector % 10;
    // The selector packs the channel in its tens and the kind in its last digit: 31 is channel 3,
    // kind 1. The sign needs its own test, since -5 gives channel 0 and kind -5, which the other
    // two would let through.
    if (selector < 0 || channel > 8 || kind > 1) {
        replyText += "Channel selection error";
        replyText[0] = '9';
        if (debugFlags & 1)
            qDebug() << "getCncCurrentError"
                     << "Channel selection error";
        return replyText.data();
    }
    int32_t addr = ErrorFileChannelVar;
    int32_t value = channel;
    // The channel goes out before the request, so that it is already in place when the request
    // value arrives.
    fileWriteVars(&addr, 1, &value);
    addr = ErrorFileRequestVar;
    // The request is 1 or 2, never 0, because a 0 read back after the wait is what counts as
    // ready.
    value = kind + 1;
    fileWriteVars(&addr, 1, &value);
    QThread::msleep(ErrorFileWaitMs);
    // No reply leaves the request standing: taken as not ready.
    value = 1;
    fileReadVars(&addr, 1, &value);
    if (value != 0) {
        replyText += "timeout get curErrorerror file";
        replyText[0] = '8';
        if (debugFlags & 1)
            qDebug() << "getCncCurrentError"
                     << "timeout get curErrorerror file";
        return replyText.data();
    }
    // Channel 3 with kind 1 gives "sys0003/error/hisError.error".
    const QByteArray path = "sys000" + QByteArray::number(channel)
                            + (kind == 0 ? "/error/curError.error" : "/error/hisError.error");
    if (debugFlags & 2)
        qDebug() << "channelName1=" << path.constData();

    // One request of the reader: 0, 3 for an error reply, 100 for state 100;
    // false when no reply came.
    auto request = [this](int32_t length, int32_t& result) {
        // The frame was already made by the makeCmd call in the argument; only its length comes in
        // here. With syncMode 0 the result of queueing is the whole answer.
        result = enqueueFrame(builtFrame(length));
        if (syncMode == 0)
            return true;
        takeQueueStep();
        if (!sendAndWait())
            return false;
        if (lastState == 100)
            result = 100;
        else if (errorFlag)
            result = 3;
        return true;
    };

    int32_t result = 0;
    if (!request(makeCmdOpenReadFile(path.constData()), result))
        return nullptr;
    // Only a reply that was waited for and carried no error sets the flags here; with syncMode 0
    // they stay as they were.
    if (syncMode != 0 && result == 0) {
        fileOpened = true;
        fileMoreToRead = true;
    }
    if (!fileOpened && (debugFlags & 1))
        qDebug() << "CncErrorFile open false";
    int blocks = 0;
    int failures = 0;
    // A successful pass does not clear fileMoreToRead in this body, so the end of the file must be
    // signalled from outside the loop; MaxErrorFileBlocks bounds it otherwise.
    while (fileOpened && fileMoreToRead) {
        if (!request(makeCmdReadFile(), result)) {
            // All three flags drop on every way out from here on, or the next call could enter the
            // read loop on stale ones.
            fileOpened = fileMoreToRead = fileRead = false;
            return nullptr;
        }
        if (result == 0) {
            fileRead = true;
            // Counts failures in a row only, so a good block gives the next one its full set of
            // retries.
            failures = 0;
            // A controller that never sends a last, short block.
            if (++blocks >= MaxErrorFileBlocks && fileMoreToRead) {
                result = 3;
                break;
            }
        } else if (!fileRead) {
            // A failure before the first good block ends the reading at once; later ones are
            // retried until MaxReadRetries. Either way result keeps the error for the status
            // digit.
            if (debugFlags & 1)
                qDebug() << "CncErrorFile read false";
            fileMoreToRead = false;
        } else if (++failures >= MaxReadRetries) {
            break;
        }
    }
    if (fileRead) {
        // The close gets its own variable, so that a successful close cannot hide a read that
        // failed.
        int32_t closed = 0;
        if (!request(makeCmdCloseReadFile(), closed)) {
            fileOpened = fileMoreToRead = fileRead = false;
            return nullptr;
        }
        if (result == 0)
            result = closed;
    }
    fileOpened = fileMoreToRead = fileRead = false;
    // Only the first digit is kept: 0 gives '0', 3 gives '3' and 100 gives '1'.
    const char status = QByteArray::number(result).at(0);
    // Writing to index 0 needs an existing byte, so an emptied replyText gets the digit appended.
    if (replyText.isEmpty())
        replyText.append(status);
    else
        replyText[0] = status;
    if (debugFlags & 2)
        qDebug() << "datez_size" << replyText.size();
    return replyText.data();
}

// Returns the stored Inf4 text, or "Unknown" when none is stored. A channel outside 1 to 98 and an
// error reply both give an empty array; a missing reply gives a single byte of value 111.
QByteArray AsynchronousClient::getRuningPrg(char channel)
{
    Guard guard(this);
    if (channel < 1 || channel > 98)
        return QByteArray();
    sendFrame.clear();
    // The channel travels as a byte value, not as a digit: channel 3 is byte 3, then the closing
    // zero.
    const char text[2] = {channel, 0};
    enqueueFrame(builtFrame(makeCmdGetCncInf(Inf4, text)));
    if (syncMode != 0) {
        takeQueueStep();
        if (!sendAndWait())
            return QByteArray(1, char(111));
        if (errorFlag)
            return QByteArray();
    } else {
        // The mutex is let go during the wait so that other threads can take it, and is taken
        // again before cncInfo is read.
        mutex.unlock();
        wait(RunningProgramWaitMs);
        mutex.lock();
    }
    return cncInfo.contains(Inf4) ? cncInfo.value(Inf4) : QByteArray("Unknown");
}

#if ASYNC_CLIENT_NEWEST
// Returns 1 for refused arguments, 7 without a connection, 111 without a reply, and 3 for an error
// reply or a text too long for out.
int32_t AsynchronousClient::getCncFileInf(int32_t type, int32_t channel, const QString& fileName, char* out)
{
    if ((type != 0 && type != 1) || unsafeName(fileName) || !latin1Holds(fileName))
        return 1;
    const QString number = QString::number(channel);
    // Channel 7 with type 1 leads to "/home/root/orva/usr/sys0007/program/", channel 12 to
    // "sys0012": the prefix shrinks to keep four digits.
    const QString path = QStringLiteral("/home/root/orva/usr/") + (channel <= 9 ? "sys000" : "sys00") + number
                         + (type == 0 ? "/plc/" : "/program/") + fileName;
    Guard guard(this);
    if (!socketConnected()) {
        logSocketDisconnected("long int AsynchronousClient::getCncFileInf(long int, long int, QString, char*)", false);
        return 7;
    }
    // A path longer than a frame carries: nothing goes out.
    const int32_t length = makeCmdGetCncFileInf(path);
    if (length <= 0)
        return 1;
    replyText.clear();
    int32_t result = enqueueFrame(builtFrame(length));
    isSetFileOk = false;
    if (syncMode != 0) {
        takeQueueStep();
        if (!sendAndWait())
            return 111;
        if (errorFlag)
            result = 3;
    }
    // Runs after an error reply as well, so out may be filled although the result is 3.
    if (!copyOut(replyText, out))
        return 3;
    return result;
}

// Gives 0 for a name Latin-1 cannot hold, so callers need one test, <= 0, for every refusal.
int32_t AsynchronousClient::binFileOpenFrame(int32_t type, const QString& fileName)
{
    return !latin1Holds(fileName) ? 0 : makeCmdBinFileOpen(type, fileName);
}

int32_t AsynchronousClient::binFileOpen(int32_t type, const QString& fileName)
{
    Guard guard(this);
    const int32_t length = binFileOpenFrame(type, fileName);
    if (length <= 0)
        return 1;
    // The frame is already built, so the callback only hands over its length. The Guard spans both
    // steps.
    return runCommand("binFileOpen", [length] { return length; });
}

int32_t AsynchronousClient::binFileWrite(const QString& data)
{
    Guard guard(this);
    return runCommand("binFileWrite", [&] { return makeCmdBinFileWrite(data); });
}

int32_t AsynchronousClient::binFileClose()
{
    Guard guard(this);
    return runCommand("binFileClose", [&] { return makeCmdBinFileClose(); });
}

// Returns 1 for refused input, 100 when opening fails, 101 for a failed piece, 102 for a failed
// close and 0 for success.
int32_t AsynchronousClient::writeCncFile(int32_t type, const QString& fileName, const QString& text)
{
    // Pieces go out with their length in characters: only ASCII arrives whole.
    const auto ascii = [](const QString& t) {
        return std::all_of(t.cbegin(), t.cend(), [](QChar c) { return c.unicode() < 0x80; });
    };
    if (unsafeName(fileName) || !ascii(fileName) || !ascii(text))
        return 1;
    // The whole file holds the client: no other caller's frame comes between
    // its pieces.
    SequenceHold sequence(this);
    {
        // A trial build, so that an unusable name returns 1 instead of the 100 of a failed open.
        // The inner scope ends this Guard before binFileOpen takes its own.
        Guard guard(this);
        if (binFileOpenFrame(type, fileName) <= 0)
            return 1;
    }
    if (binFileOpen(type, fileName) != 0)
        return 100;
    for (int pos = 0;; pos += BinFilePiece) {
        const QString piece = text.mid(pos, BinFilePiece);
        if (binFileWrite(piece) != 0)
            return 101;
        // The last piece is always a short one: a text of exactly two pieces sends both and then
        // an empty piece, and an empty text sends one empty piece.
        if (piece.size() < BinFilePiece)
            break;
    }
    return binFileClose() != 0 ? 102 : 0;
}

// Takes no Guard itself; getCurErrString calls it while holding one. The reply is appended to text
// up to its first zero byte, whatever the result.
int32_t AsynchronousClient::curErrSelect(int32_t channel, int32_t selector, QString& text)
{
    replyText.clear();
    const int32_t result = commandPath(builtFrame(makeCmdCurErrSelect(char(channel), char(selector))), true);
    const int end = replyText.indexOf('\0');
    text += QString::fromUtf8(end < 0 ? replyText : replyText.left(end));
    return result;
}

int32_t AsynchronousClient::curErrRead(QByteArray& data)
{
    replyText.clear();
    const int32_t result = commandPath(builtFrame(makeCmdCurErrRead()), true);
    // Appended raw, zero bytes included, unlike in curErrSelect.
    data += replyText;
    return result;
}

// The select reply carries the total length as decimal text; blocks are then read until that many
// bytes are held. Returns 7 without a connection, 112 when the select fails and 113 when reading
// or size fails.
int32_t AsynchronousClient::getCurErrString(int32_t channel, int32_t selector, char* out)
{
    Guard guard(this);
    if (!socketConnected()) {
        logSocketDisconnected("long int AsynchronousClient::getCurErrString(long int, long int, char*)", false);
        return 7;
    }
    QString lengthText;
    if (curErrSelect(channel, selector, lengthText) != 0)
        return 112;
    bool ok = false;
    int total = lengthText.toInt(&ok);
    // A length that is no number counts as 0: no block is read and out gets an empty string.
    if (!ok || total < 0)
        total = 0;
    if (total >= OutTextMax)
        return 113;
    QByteArray collected;
    int empty = 0;
    while (collected.size() < total) {
        const int before = collected.size();
        if (curErrRead(collected) != 0)
            return 113;
        // The count is not reset by a block with data, so it limits the empty reads of the whole
        // call.
        if (collected.size() == before && ++empty >= MaxEmptyReads)
            return 113;
    }
    // Checked again because the last block may pass the total: with 500 announced and 400 held,
    // another 200 bytes make 600.
    if (!copyOut(collected, out))
        return 113;
    return 0;
}

int32_t AsynchronousClient::binFileReadOpen(int32_t value, int32_t type, const QString& fileName)
{
    qDebug() << "type==" << type << "fileName==" << fileName;
    Guard guard(this);
    const int32_t length =
        !latin1Holds(fileName) ? 0 : makeCmdBinFileReadOpen(value, type, fileName);
    // Covers both a name outside Latin-1 and a frame that could not be built; nothing is sent for
    // either.
    if (length <= 0)
        return 1;
    return runCommand("binFileReadOpen", [length] { return length; });
}

int32_t AsynchronousClient::binFileRead()
{
    Guard guard(this);
    return runCommand("binFileRead", [&] { return makeCmdBinFileRead(); });
}

int32_t AsynchronousClient::binFileReRead()
{
    Guard guard(this);
    return runCommand("binFileReRead", [&] { return makeCmdBinFileReRead(); });
}
#endif
