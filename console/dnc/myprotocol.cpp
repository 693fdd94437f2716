/*
 * Turns each reply of the controller into the next step of the DNC transfer. A callback first
 * rebuilds the status text, then has the owning dock send the next request or ends the transfer.
 * The accepted path runs from the file information through the overwrite with the first block and
 * the cycle start to the appends, and closes with the transfer end. A full memory detours through
 * the send-next request, which repeats until there is room. Replies to variable reads, variable
 * writes and resets record their outcome without moving the transfer on.
 */
#include "myprotocol.h"

#include "dnctranswidget.h"

namespace {

// Translated when used: the translator is installed after static init.
QString paramError()
{
    return MyProtocol::tr("参数错误，检查参数，重发命令 ");
}

QString memoryFull()
{
    return MyProtocol::tr("DNC内存已满,发送请求发送下一笔数据命令，等待内存有空间 ");
}

QString noError()
{
    return MyProtocol::tr("没有错误 ");
}

QString unknownText(int32_t state)
{
    return MyProtocol::tr("未知错误，代码——") + QString::number(state);
}

}  // namespace

MyProtocol::MyProtocol(char* sendBuf, char* recvBuf, TransmissionMode mode, DncTransWidget* owner)
    : NProtocol_Client(sendBuf, recvBuf, mode), m_owner(owner)
{
}

// Has to come last in a callback: the dock shows the status text as its title, so m_status must be
// complete by then.
void MyProtocol::finish()
{
    m_owner->transferFinished();
}

void MyProtocol::unknownState(int32_t state)
{
    m_status += unknownText(state);
    finish();
}

// m_endOfFile was set when the previous block went out. If the third block reaches the file's end,
// its append returns true here, and the reply to that block sends the transfer end.
void MyProtocol::nextBlockOrEnd()
{
    if (m_endOfFile)
        m_owner->sendFileTranEndCmd();
    else
        m_endOfFile = m_owner->sendAppendCmd();
}

void MyProtocol::onReciveCmdRdVar(int32_t type, int32_t* values, int32_t count)
{
    m_status = tr("命令:Rdvar  状态:");
    // Emptied before the state is looked at, so a refused read leaves no values of an earlier one
    // behind.
    m_values.clear();
    if (type == 0) {
        m_status += tr("没有错误 变数值：");
        for (int32_t i = 0; i < count; ++i) {
            m_status += QLatin1Char(' ') + QString::number(values[i]);
            m_values << values[i];
        }
    } else if (type == 1) {
        m_status += paramError();
    } else {
        m_status += unknownText(type);
    }
}

void MyProtocol::onReciveCmdSetFileInf(int32_t state)
{
    m_status = tr("命令:SetFileInf  状态:");
    switch (state) {
    case 0:
        // A file that fits in one block is at its end already here; the cycle start reply then
        // leads straight to the transfer end.
        m_endOfFile = m_owner->sendOverWriteCmd();
        break;
    case 1:
        m_status += paramError();
        finish();
        break;
    case 2:
        m_status += tr("正在执行中，不允许传输 ");
        finish();
        break;
    default:
        unknownState(state);
    }
}

void MyProtocol::blockReply(int32_t state, void (MyProtocol::*accepted)())
{
    switch (state) {
    case 0:
        m_status += noError();
        (this->*accepted)();
        break;
    case 1:
        m_status += paramError();
        finish();
        break;
    case 2:
        m_status += memoryFull();
        // The refused state does not repeat the block: once there is room, the send-next reply
        // goes on with the block after it.
        m_owner->sendRequestSendNextCmd();
        break;
    default:
        unknownState(state);
    }
}

void MyProtocol::startProgram()
{
    m_owner->sendCycStartCmd();
}

void MyProtocol::onReciveCmdOverWriteTxt(int32_t state)
{
    m_status = tr("命令:OverWriteTxt  状态:");
    blockReply(state, &MyProtocol::startProgram);
}

void MyProtocol::onReciveCmdCycStart(int32_t state)
{
    m_status = tr("命令:CycStart  状态:");
    switch (state) {
    case 0:
        m_status += noError();
        nextBlockOrEnd();
        break;
    case 1:
        m_status += paramError();
        finish();
        break;
    case 2:
        m_status += tr("程式正在执行中 ");
        finish();
        break;
    case 3:
        m_status += tr("文件不存在");
        finish();
        break;
    default:
        unknownState(state);
    }
}

void MyProtocol::onReciveCmdAppendTxt(int32_t state)
{
    m_status = tr("命令:AppendTxt  状态:");
    blockReply(state, &MyProtocol::nextBlockOrEnd);
}

void MyProtocol::onReciveCmdRequestSendNext(int32_t state)
{
    m_status = tr("命令:RequestSendNext  状态:");
    switch (state) {
    case 0:
        m_status += tr("允许发送 ");
        // A last block that filled the memory is followed by the end, not
        // by an empty append.
        nextBlockOrEnd();
        break;
    case 1:
        m_status += tr("不允许发送，缓存区已满 ");
        m_owner->sendRequestSendNextCmd();
        break;
    default:
        unknownState(state);
    }
}

void MyProtocol::onReciveCmdFileTranEnd(int32_t state)
{
    m_status = tr("命令:FileTranEnd  状态:");
    if (state == 0)
        m_status += tr("传输完成 ");
    else if (state == 1)
        m_status += paramError();
    else
        m_status += unknownText(state);
    finish();
}

// Does not call finish, so a write reply leaves a running transfer alone.
void MyProtocol::onReciveCmdWrVar(int32_t state)
{
    m_status = tr("命令:WrVar  状态:");
    m_status += state == 0 ? noError() : state == 1 ? paramError() : unknownText(state);
}

void MyProtocol::onReciveCmdReset(int32_t state)
{
    m_status = tr("命令:Reset  状态:");
    m_status += state == 0 ? noError() : state == 1 ? paramError() : unknownText(state);
}

// No next step can be chosen from such a reply, so the transfer ends.
void MyProtocol::onReciveCmdUnknown()
{
    m_status = tr("命令:Unknown");
    finish();
}
