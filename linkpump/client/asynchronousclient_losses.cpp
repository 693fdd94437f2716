// What the link client does with a queued frame it could not deliver: the
// report that names it and, for a text transfer, the end of that transfer.

#include "asynchronousclient.h"

int32_t AsynchronousClient::textSubCode(const QByteArray& frame) const
{
    if (frame.size() < dataOffset + 2 || frame[dataOffset] != 'd')
        return -1;
    return uint8_t(frame[dataOffset + 1]);
}

int32_t AsynchronousClient::frameFamily(const QByteArray& frame) const
{
    if (frame.size() <= dataOffset)
        return 9;
    const uint8_t code = uint8_t(frame[dataOffset]);
    const int32_t sub = frame.size() > dataOffset + 1 ? uint8_t(frame[dataOffset + 1]) : -1;
    switch (code) {
    case 'A':
    case 'B':
        return 0;
    case 'D':
        return 6;
    case 'd':
        switch (sub) {
        case 1:
        case 6:
            return 1;
        case 3:
            return 2;
        case 2:
        case 5:
            return 3;
        default:
            return 4;
        }
    case 'f':
        return sub == 3 ? 7 : sub == 4 ? 8 : 9;
    case 'c':
        return sub == 1 ? 11 : sub == 2 ? 12 : 13;
    case 'i':
        return sub == 3 ? 0 : 13;
    case 0x83:
    case 0x85:
    case 'p':
        return 13;
    default:
        return 9;
    }
}

namespace {
// Enough of a body to name a write of the most pairs a frame holds.
constexpr int NamedBodyMax = 260;
}  // namespace

void AsynchronousClient::reportLost(const QByteArray& frame, int32_t state, const char* what)
{
    const QByteArray body = frame.mid(dataOffset);
    QByteArray detail = QByteArray(what) + ": " + body.left(NamedBodyMax).toHex(' ');
    if (body.size() > NamedBodyMax)
        detail += " ...";
    onErrorOccured(frameFamily(frame), state, detail.constData());
}

void AsynchronousClient::loseFrame(const QueuedFrame& lost, int32_t state, const char* what)
{
    reportLost(lost.frame, state, what);
    const int32_t sub = textSubCode(lost.frame);
    if (sub >= 1 && sub <= 3)
        breakText(lost.textGen);
}

void AsynchronousClient::breakText(int32_t gen)
{
    // The rest of the broken transfer is not sent; a transfer queued after
    // it stays whole.
    for (int i = 0; i < cmdQueue.size();) {
        const int32_t sub = textSubCode(cmdQueue.at(i).frame);
        if (cmdQueue.at(i).textGen == gen && sub >= 2 && sub <= 4)
            reportLost(cmdQueue.takeAt(i).frame, LostUnsent, "not sent, the text transfer broke");
        else
            ++i;
    }
    endTransfer(gen);
}

void AsynchronousClient::dropQueue()
{
    while (!cmdQueue.isEmpty())
        loseFrame(cmdQueue.takeFirst(), LostUnsent, "not sent");
}

void AsynchronousClient::judgeQueuedReply(const QueuedFrame& sent, bool written, bool noReply, bool parsed,
                                          bool reported)
{
    const int32_t sub = textSubCode(sent.frame);
    if (!written) {
        loseFrame(sent, LostUnsent, "not sent");
    } else if (noReply) {
        loseFrame(sent, LostNoReply, "no reply");
    } else if (!parsed && !reported && sub != 5) {
        // Refused by an error reply that reaches no handler, or unreadable.
        loseFrame(sent, LostNoReply, "reply not taken");
    } else if (sub >= 1 && sub <= 3) {
        // A text block is taken with state 0, or 2 (taken, memory now full);
        // a file information with 0 alone. Any other answer leaves a gap.
        const bool taken = parsed && (lastState == 0 || (sub != 1 && lastState == 2));
        if (!taken) {
            if (!reported)
                loseFrame(sent, LostNoReply, "not taken");
            else
                breakText(sent.textGen);
        }
    }
}
