// Reply handlers of the link client: each turns one parsed reply into the
// client's verdict (errorFlag, errorCode), its data and, for most failures,
// a report to the error callback or the debug output.

#include "asynchronousclient.h"

#include <QDebug>

namespace {

// Report texts shared by several handlers; the alarm and unforeseen-state texts hold Chinese
// characters, so their bytes must be read as UTF-8 wherever they are shown.
const char* const ParametersError = "parameters error.";
const char* const ProgramRunning = "program is runing.";
const char* const ExecutionAlarm = "CNC系统执行错误报警";
const char* const UnforeseenState = "(返回状态不可预见)state====";

}  // namespace

// Pairs the values of a variable read with replyAddrList by position, since the handler gets no
// addresses. Whoever sets up the request must fill that list in the order in which the frame asks
// for them: with 500 and 501 in the list and the values 7 and 9, the cache gets 500 = 7 and 501 =
// 9.
void AsynchronousClient::onReciveCmdRdVar(int32_t type, int32_t* values, int32_t count)
{
    if (type == 1) {
        errorFlag = true;
        errorCode = 101;
        onErrorOccured(0, 1, ParametersError);
        return;
    }
    // Any type other than 0 and 1 leaves the verdict and the cache as they were.
    if (type != 0)
        return;
    errorFlag = false;
    // With a count that differs from the list, position no longer tells which address a value
    // belongs to, so nothing is stored.
    if (count < 1 || count != replyAddrList.size() || !values)
        return;
    // In asynchronous mode the reply may come after the variable was removed:
    // only keys still registered take a value.
    const bool registeredOnly = syncMode == 0;
    for (int i = 0; i < count; ++i) {
        const int32_t address = replyAddrList.at(i);
        if (!registeredOnly || varCache.contains(address))
            varCache.insert(address, values[i]);
    }
}

// Common verdict for the file information and the transfer state query. Every non-zero state sets
// errorFlag, gives errorCode 100 + state (1 gives 101, 100 gives 200) and is reported under
// command 1, the family frameFamily gives these frames. isSetFileOk then follows the verdict,
// except after a query whose sendFrameGen is not the current m_textGen.
void AsynchronousClient::fileStateReply(const char* name, const char* unknownText, int32_t state, bool query)
{
    QByteArray detail;
    switch (state) {
    case 0:
        errorFlag = false;
        break;
    case 1:
        errorFlag = true;
        errorCode = 101;
        detail = ParametersError;
        break;
    case 2:
        errorFlag = true;
        errorCode = 102;
        detail = "target file is been executing.file transmission denied.";
        break;
    case 100:
        errorFlag = true;
        errorCode = 200;
        detail = ExecutionAlarm;
        break;
    default:
        // A state with no text of its own is spelled out in the report: state 7 gives errorCode
        // 107 and the caller's text with 7 appended.
        errorFlag = true;
        errorCode = 100 + state;
        detail = QByteArray(unknownText) + QByteArray::number(state);
        break;
    }
    if (state != 0)
        onErrorOccured(1, state, detail.constData());
    // A query's answer bears on the current transfer only when its caller
    // owns it: another caller's query neither opens nor stops it.
    if (!query || sendFrameGen == m_textGen)
        isSetFileOk = !errorFlag;
    // Converted first because qDebug prints the non-ASCII bytes of a QByteArray as escapes.
    if (state == 100)
        qDebug() << name << QString::fromUtf8(detail) << "state==" << state;
    else if (state > 2)
        qDebug() << name << UnforeseenState << state;
}

void AsynchronousClient::onReciveCmdGetFileTransState(int32_t state)
{
    fileStateReply("onReciveCmdGetFileTransState", "CmdGetFileTransState:unknow state. state=", state, true);
}

void AsynchronousClient::onReciveCmdSetFileInf(int32_t state)
{
    qDebug() << "**********onReciveCmdSetFileInf**********" << state;
    fileStateReply("onReciveCmdSetFileInf", "CmdSetFileInf:unknow state. state=", state, false);
}

// Common verdict for the two kinds of text block. errorCmd is 2 for an overwrite and 3 for an
// append; it selects the name in the debug output and the command reported, and matches what
// frameFamily returns for those frames. State 100 is the exception: it is reported under command
// 1, as in fileStateReply.
void AsynchronousClient::textBlockReply(int32_t errorCmd, int32_t state, const char* storedText, const char* refusedText)
{
    const char* name = errorCmd == 2 ? "onReciveCmdOverWriteTxt" : "onReciveCmdAppendTxt";
    // Cleared on every block reply, so dncFull is true only while the latest block reply was a
    // refusal for full memory (state 3). State 2 also means full memory, but that block was
    // stored.
    dncFull = false;
    const char* detail = "";
    switch (state) {
    case 0:
        errorFlag = false;
        break;
    case 1:
        errorFlag = true;
        errorCode = 101;
        detail = ParametersError;
        onErrorOccured(errorCmd, state, detail);
        break;
    case 2:
        // Stored: the block must not go again, whatever the previous reply said.
        errorFlag = false;
        detail = storedText;
        onErrorOccured(errorCmd, state, detail);
        break;
    case 3:
        errorCode = 103;
        dncFull = true;
        detail = refusedText;
        onErrorOccured(errorCmd, state, detail);
        break;
    case 100:
        errorFlag = true;
        errorCode = 200;
        detail = ExecutionAlarm;
        onErrorOccured(1, state, detail);
        break;
    default:
        // No report is made here. For a queued block judgeQueuedReply does it: when a block was
        // not taken and nothing was reported, it names the frame through loseFrame.
        errorFlag = true;
        errorCode = 100 + state;
        break;
    }
    if (errorCmd == 3)
        qDebug() << name << QString::fromUtf8(detail) << "state==" << state;
    else if (state == 100)
        qDebug() << name << QString::fromUtf8(detail) << "state==" << state;
    else if (state > 3)
        qDebug() << name << UnforeseenState << state;
}

void AsynchronousClient::onReciveCmdOverWriteTxt(int32_t state)
{
    textBlockReply(2, state, "DNC 内存已满，此笔数据复写成功", "DNC 内存已满，此笔数据复写失败");
}

void AsynchronousClient::onReciveCmdAppendTxt(int32_t state)
{
    textBlockReply(3, state, "DNC内存已满，此笔数据追加成功", "DNC内存已满，此笔数据追加失败");
}

// Only states 0 and 1 give a verdict; after any other state errorFlag and errorCode keep their
// earlier values.
void AsynchronousClient::onReciveCmdFileTranEnd(int32_t state)
{
    qDebug() << "#########==" << state;
    if (state == 0) {
        errorFlag = false;
    } else if (state == 1) {
        errorFlag = true;
        errorCode = 101;
        onErrorOccured(4, state, ParametersError);
    }
}

void AsynchronousClient::onReciveCmdRequestSendNext(int32_t state)
{
    // A blocking caller asks again itself; a queued frame would go out in
    // place of its next request.
    if (state == 1 && syncMode == 0)
        requestSendNext();
}

// Puts the request ahead of everything already queued and wakes the run loop in case it sleeps. It
// changes cmdQueue, so it must run under the client's lock, as the replies parsed in runPasses do.
void AsynchronousClient::requestSendNext()
{
    cmdQueue.prepend({builtFrame(makeCmdRequestSendNextTxt()), {}});
    m_wake.wakeAll();
}

// Verdict for commands that answer 0 for done, shared by the variable write (6) and the reset (7).
// States other than 0, 1 and 2 set errorFlag but no errorCode; the state itself reaches the
// callback with an empty text.
void AsynchronousClient::commandStateReply(int32_t errorCmd, int32_t state)
{
    if (state == 0) {
        errorFlag = false;
        return;
    }
    errorFlag = true;
    if (state == 1) {
        errorCode = 101;
        onErrorOccured(errorCmd, state, ParametersError);
    } else if (state == 2) {
        errorCode = 102;
        onErrorOccured(errorCmd, state, ProgramRunning);
    } else {
        onErrorOccured(errorCmd, state, "");
    }
}

void AsynchronousClient::onReciveCmdWrVar(int32_t state)
{
    commandStateReply(6, state);
}

void AsynchronousClient::onReciveCmdReset(int32_t state)
{
    commandStateReply(7, state);
}

void AsynchronousClient::onReciveCmdCycStart(int32_t state)
{
    qDebug() << "onReciveCmdCycStart" << 1 << "state===" << state;
    if (state == 0) {
        errorFlag = false;
        return;
    }
    errorFlag = true;
    const char* detail = "";
    // The range check also guards the table index: state 3 gives errorCode 103 and texts[2]. Other
    // non-zero states are reported with an empty text.
    if (state >= 1 && state <= 3) {
        static const char* const texts[] = {ParametersError, ProgramRunning, "file is not exist."};
        errorCode = 100 + state;
        detail = texts[state - 1];
    }
    onErrorOccured(8, state, detail);
}

// Keeps the latest answer for each item. QByteArray copies the characters, so the reply buffer
// need not outlive the call, and a null text is stored as an empty one.
void AsynchronousClient::onReciveCmdGetInf(CncInf item, char* text)
{
    cncInfo.insert(int32_t(item), QByteArray(text ? text : ""));
}

// For commands whose success state is 1, not 0. Success is turned into lastState 0, the value that
// means success elsewhere in the client, and is the only case that returns true. State 0 gives
// errorCode 100; other states set errorFlag alone. With report false a failure shows only in the
// verdict.
bool AsynchronousClient::stateOneReply(int32_t state, int32_t errorCmd, const char* zeroText, bool report)
{
    if (state == 1) {
        errorFlag = false;
        lastState = 0;
        return true;
    }
    errorFlag = true;
    if (state == 0) {
        errorCode = 100;
        if (report)
            onErrorOccured(errorCmd, state, zeroText);
    } else if (report) {
        onErrorOccured(errorCmd, state, "");
    }
    return false;
}

void AsynchronousClient::onRecCmdOpenReadFile(int32_t state)
{
    if (debugFlags & 2)
        qDebug() << "onRecCmdOpenReadFile"
                 << "state = " << state;
    stateOneReply(state, 11, "opening file error.");
}

// Takes one block of a file being read. The first byte announces the block's size, which must
// equal length - 10: for length 74, data[0] must be 64, and the 64 bytes after it are appended to
// replyText. Any other case appends nothing and is reported.
void AsynchronousClient::onRecCmdReadFile(char* data, int32_t length)
{
    const int32_t size = length - 10;
    // Read as unsigned, since a plain char may be signed and a size of 200 would come out as -56.
    // Null data gives -1, which no accepted size equals.
    const int32_t announced = data ? static_cast<uint8_t>(data[0]) : -1;
    if (debugFlags & 2) {
        qDebug() << "onRecCmdReadFile"
                 << "state = " << requestState;
        qDebug() << "onRecCmdReadFile"
                 << "recsize = " << announced << "size = " << length;
    }
    if (data && size >= 0 && announced == size) {
        replyText.append(data + 1, size);
        errorFlag = false;
        lastState = 0;
        return;
    }
    errorFlag = true;
    // The reply brings no state of its own, so the report carries requestState in its place.
    onErrorOccured(12, requestState, "read file error.(Accept the wrong size)");
}

void AsynchronousClient::onRecCmdCloseReadFile(int32_t state)
{
    if (debugFlags & 2)
        qDebug() << "onRecCmdCloseReadFile"
                 << "state = " << state;
    stateOneReply(state, 13, "closing file error.");
}

#if ASYNC_CLIENT_NEWEST
void AsynchronousClient::onRecCmdBinFile(int32_t state)
{
    stateOneReply(state, 13, "onRecCmdBinFile error.");
}

// Here 0 is the success state, the reverse of stateOneReply, so that helper cannot be used.
void AsynchronousClient::onRecCmdCurErrSelect(int32_t state, const QByteArray& data)
{
    if (state == 0) {
        errorFlag = false;
        lastState = 0;
        replyText.append(data);
        return;
    }
    errorFlag = true;
    if (state == 1) {
        errorCode = 101;
        onErrorOccured(13, state, "onRecCmdBinFile error.");
    } else {
        onErrorOccured(13, state, "");
    }
}

// These replies carry no state: arriving at all counts as success, and successive blocks join up
// in replyText.
void AsynchronousClient::onRecCmdCurErrData(const QByteArray& data)
{
    errorFlag = false;
    lastState = 0;
    replyText.append(data);
}

// The text is taken as Latin-1 and stored as UTF-8, so a byte 0xE9 becomes the two bytes C3 A9. A
// failure calls no callback; the caller learns of it from errorFlag.
void AsynchronousClient::onRecCmdGetCncFileInf(int32_t state, char* text)
{
    if (stateOneReply(state, 0, "onRecCmdGetCncFileInf error.", false) && text)
        replyText.append(QString::fromLatin1(text).toUtf8());
}
#endif

void AsynchronousClient::onRecCmdSetOscAxis(int32_t state)
{
    stateOneReply(state, 13, "SetOscAxis error.");
}

void AsynchronousClient::onRecCmdSetOscTransEn(int32_t state)
{
    stateOneReply(state, 13, "SetOscTransEn error.");
}

// Appends the points to those of earlier replies; oscPoints is not cleared here. State 1 means
// success and 0 failure, and any other state changes nothing.
void AsynchronousClient::onRecCmdGetOscPoint(int32_t state, int32_t count, int32_t* values)
{
    if (state == 1) {
        errorFlag = false;
        // A count outside 1 to 60 is not used as a length, so values is never read beyond 60
        // entries.
        if (count >= 1 && count <= 60 && values)
            for (int32_t i = 0; i < count; ++i)
                oscPoints.append(values[i]);
    } else if (state == 0) {
        errorFlag = true;
        errorCode = 100;
        onErrorOccured(0, state, "onRecCmdGetOscPoint error.");
    }
}

// State 1 is success. A failure is not reported, only kept as errorCode 100 + state, so 0 gives
// 100 and 2 gives 102.
void AsynchronousClient::onRecCmdCheckTcpWdt(int32_t state)
{
    if (state == 1) {
        errorFlag = false;
        lastState = 0;
        return;
    }
    errorFlag = true;
    errorCode = state == 0 ? 100 : 100 + state;
}

#if ASYNC_CLIENT_NEWEST
// Verdict for the motion commands, where 0 is success. Nothing is reported, so callers must look
// at errorFlag and errorCode. The mask turns a sign-extended byte back into its wire value: -1
// becomes 255, which takes code255, while 5 gives 105.
void AsynchronousClient::motionReply(int32_t state, int32_t code255)
{
    // The state is one byte on the wire.
    state &= 0xFF;
    if (state == 0) {
        errorFlag = false;
        return;
    }
    errorFlag = true;
    errorCode = state == 255 ? code255 : 100 + state;
}

void AsynchronousClient::onRecCmdJogMotionV_Run(int32_t state)
{
    motionReply(state);
}

void AsynchronousClient::onRecCmdJogMotionV_Stop(int32_t state)
{
    motionReply(state);
}

void AsynchronousClient::onRecCmdJogMotionV_Set(int32_t state)
{
    motionReply(state);
}

void AsynchronousClient::onRecCmdJogMotionP_Run(int32_t state)
{
    motionReply(state);
}

void AsynchronousClient::onRecCmdJogMotionP_Set(int32_t state)
{
    motionReply(state);
}

void AsynchronousClient::onRecCmdJogMotionP_Stop(int32_t state)
{
    motionReply(state);
}

void AsynchronousClient::onRecCmdJogMotionP_IsStop(int32_t state, int32_t* values)
{
    motionReply(state);
    if (state == 0 && values)
        replyValues[2] = values[0];
}

void AsynchronousClient::onRecCmdHomeRun(int32_t state)
{
    // 355 is 100 + 255, so for this command state 255 follows the same rule as the others.
    motionReply(state, 355);
}

void AsynchronousClient::onRecCmdHomeState(int32_t state, int32_t count, int32_t* values)
{
    onRecCmdValueList(state, count, values);
}

// Fills replyValues from its end: a single value goes to slot 2, two values to slots 1 and 2.
// Whoever reads the result must know how many values the command returns. Other counts store
// nothing.
void AsynchronousClient::onRecCmdValueList(int32_t state, int32_t count, int32_t* values)
{
    motionReply(state);
    if (state != 0 || !values)
        return;
    if (count == 1) {
        replyValues[2] = values[0];
    } else if (count == 2) {
        replyValues[1] = values[0];
        replyValues[2] = values[1];
    }
}

void AsynchronousClient::onRecCmdSState(int32_t state)
{
    motionReply(state);
}

void AsynchronousClient::onRecCmdState(int32_t state)
{
    motionReply(state);
}

void AsynchronousClient::onRecCmdAlarmRead(int32_t state, int32_t count, int32_t* values)
{
    motionReply(state);
    // All three slots are filled, so exactly three values are required; with any other count the
    // slots keep their old contents.
    if (state == 0 && count == 3 && values)
        for (int i = 0; i < 3; ++i)
            replyValues[i] = values[i];
}

// Appends count coordinates to axesCoords without clearing it. The count is not limited here, so
// values must really hold that many entries.
void AsynchronousClient::onRecCmdAxesCoord(int32_t state, int32_t count, int32_t* values)
{
    motionReply(state);
    if (state == 0 && values)
        for (int32_t i = 0; i < count; ++i)
            axesCoords.append(values[i]);
}
#endif

// Reported under command 9, the same family frameFamily gives to codes it does not know.
void AsynchronousClient::onReciveCmdUnknown()
{
    errorFlag = true;
    onErrorOccured(9, 0, "unknown command.");
}
