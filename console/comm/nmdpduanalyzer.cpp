#include "nmdpduanalyzer.h"

#include <cstring>

namespace {
constexpr int kMdiStatusAt = 4;
// Text and end replies: 'd', sub-code, state.
constexpr int kMdiStepStateAt = 2;
// A text piece stored, or stored and the memory now full.
constexpr char kStored = 0;
constexpr char kStoredFull = 2;
constexpr uint8_t kErrorBit = 0x80;

// The controller refuses a request with a one-byte reply: the request's code
// with the high bit set.
bool isErrorReply(char code)
{
    return (uint8_t(code) & kErrorBit) != 0;
}

char refusedCode(char code)
{
    return char(uint8_t(code) & ~kErrorBit);
}

bool stepStored(char state)
{
    return state == kStored || state == kStoredFull;
}

int8_t signedByte(const QByteArray& pdu, int at)
{
    return at < pdu.size() ? int8_t(pdu.at(at)) : 0;
}

int32_t int32At(const QByteArray& pdu, int at)
{
    const auto* b = reinterpret_cast<const uint8_t*>(pdu.constData() + at);
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

// Where a read request's and its reply's count byte lies; -1 for other codes.
int readCountAt(char code)
{
    if (code == RD_DISCON_VAR)
        return 1;
    if (code == RD_CH_DISCON_VAR)
        return 2;
    return -1;
}

// The entries a list PDU holds: its count, or fewer when the PDU ends early.
int entriesOf(const QByteArray& pdu, int countAt, int entrySize)
{
    const int n = signedByte(pdu, countAt);
    return qBound(0, n, (pdu.size() - countAt - 1) / entrySize);
}
}  // namespace

QByteArray NMdPduAnalyzer::analyze(const QByteArray&)
{
    return QByteArray();
}

bool NMdPduAnalyzer::rebuiltByNextReply(const QByteArray&) const
{
    return false;
}

bool NMdPduAnalyzer::answers(const QByteArray&, const QByteArray&) const
{
    return true;
}

QByteArray NMdPduAnalyzer::requestAgain(const QByteArray& request)
{
    return request;
}

void NMdPduAnalyzer::noAnswer() {}

void NMdPduAnalyzer::strayReply(const QByteArray&) {}

QByteArray NMdPduAnalyzer::analyzeAnswer(const QByteArray& request, const QByteArray& reply)
{
    m_answered = request;
    QByteArray next = analyze(reply);
    m_answered.clear();
    return next;
}

bool NClientMdPduAnalyzer::answers(const QByteArray& request, const QByteArray& reply) const
{
    if (request.isEmpty() || reply.isEmpty())
        return false;
    const char code = reply.at(0);
    if (isErrorReply(code))
        return refusedCode(code) == request.at(0);
    if (code != request.at(0))
        return false;
    if (code == MDI_TRANSFER || code == CONTROL)
        return request.size() > 1 && reply.size() > 1 && reply.at(1) == request.at(1);
    const int countAt = readCountAt(code);
    if (countAt < 0)
        return true;
    // A reply of another read (a late copy of the last one) may carry the
    // same code: its channel or number of values tells it apart.
    if (reply.size() <= countAt || request.size() <= countAt
        || std::memcmp(reply.constData(), request.constData(), size_t(countAt + 1)) != 0)
        return false;
    return entriesOf(reply, countAt, 4) == qMax(0, int(signedByte(reply, countAt)));
}

VarAddressList NClientMdPduAnalyzer::answeredAddresses() const
{
    const QByteArray& request = answered();
    VarAddressList addresses;
    const int countAt = request.isEmpty() ? -1 : readCountAt(request.at(0));
    if (countAt < 0)
        return addresses;
    const int n = entriesOf(request, countAt, 4);
    // Most replies answer the poll: its list is shared, not decoded again.
    if (n == m_pollAddresses.size() && request == m_poll)
        return m_pollAddresses;
    addresses.reserve(n);
    for (int i = 0; i < n; ++i)
        addresses.append(int32At(request, countAt + 1 + 4 * i));
    return addresses;
}

bool NClientMdPduAnalyzer::isTransferStep(const QByteArray& request)
{
    return request.size() > 1 && request.at(0) == MDI_TRANSFER
           && (request.at(1) == MdiNext || request.at(1) == MdiFirst || request.at(1) == MdiEnd);
}

QByteArray NClientMdPduAnalyzer::requestAgain(const QByteArray& request)
{
    if (!isTransferStep(request))
        return request;
    const QByteArray instead = stepUnanswered();
    return instead.isEmpty() ? channelPoll() : instead;
}

void NClientMdPduAnalyzer::strayReply(const QByteArray& reply)
{
    // A text step not stored, or an MDI request refused whole.
    const bool notStored = reply.size() > kMdiStepStateAt && reply.at(0) == MDI_TRANSFER
                           && (reply.at(1) == MdiNext || reply.at(1) == MdiFirst)
                           && !stepStored(reply.at(kMdiStepStateAt));
    if (notStored || (isErrorReply(reply.at(0)) && refusedCode(reply.at(0)) == MDI_TRANSFER))
        stepRefusedLate();
}

bool NClientMdPduAnalyzer::rebuiltByNextReply(const QByteArray& request) const
{
    return !m_poll.isEmpty() && request == m_poll;
}

VarAddressList NClientMdPduAnalyzer::addressList()
{
    return VarAddressList();
}

void NClientMdPduAnalyzer::decodeValues(const QByteArray& pdu, int countAt)
{
    // Emptied in place: the storage serves the next reply.
    m_values.erase(m_values.begin(), m_values.end());
    const int n = signedByte(pdu, countAt);
    for (int i = 0, at = countAt + 1; i < n && at + 4 <= pdu.size(); ++i, at += 4)
        m_values.append(int32At(pdu, at));
}

void NClientMdPduAnalyzer::decodePairs(const QByteArray& pdu, int countAt)
{
    m_writeResults.clear();
    const int n = signedByte(pdu, countAt);
    for (int i = 0, at = countAt + 1; i < n && at + 8 <= pdu.size(); ++i, at += 8)
        m_writeResults.append(VarPair(int32At(pdu, at), int32At(pdu, at + 4)));
}

QByteArray NClientMdPduAnalyzer::channelPoll()
{
    const VarAddressList addresses = addressList();
    // Most polls repeat the last one.
    if (m_channel != m_pollChannel || addresses != m_pollAddresses || m_poll.isEmpty()) {
        m_pollChannel = m_channel;
        m_pollAddresses = addresses;
        m_poll = m_builder.makeReadChannelVars(addresses, m_channel);
    }
    return m_poll;
}

QByteArray NClientMdPduAnalyzer::mdiStep(const QByteArray& chunk)
{
    // No transfer runs: the reply was not part of one.
    return chunk.isEmpty() ? channelPoll() : chunk;
}

QByteArray NClientMdPduAnalyzer::analyze(const QByteArray& pdu)
{
    // Every reply but a step of a running MDI transfer is answered with the
    // channel poll: one damaged or unexpected reply never stops polling, and
    // polling never leaves the channel.
    const char code = pdu.isEmpty() ? 0 : pdu.at(0);
    const int subCode = pdu.size() > 1 ? uint8_t(pdu.at(1)) : -1;
    switch (code) {
    case RD_DISCON_VAR:
        decodeValues(pdu, 1);
        notify(code, 0);
        break;
    case WR_DISCON_VAR:
        decodePairs(pdu, 1);
        notify(code, 0);
        break;
    case RD_CH_DISCON_VAR:
        decodeValues(pdu, 2);
        notify(code, 0);
        break;
    case WR_CH_DISCON_VAR:
        decodePairs(pdu, 2);
        notify(code, 0);
        break;
    case MDI_TRANSFER:
        switch (subCode) {
        case MdiStart:
            // A reply without its status byte counts as refused.
            if (pdu.size() > kMdiStatusAt && pdu.at(kMdiStatusAt) == 0)
                return mdiStep(nextChunk(true));
            transferRefused();
            break;
        case MdiNext:
        case MdiFirst:
            // A piece not stored leaves a hole: no further piece may follow.
            // A reply without its state byte counts as stored.
            if (pdu.size() <= kMdiStepStateAt || stepStored(pdu.at(kMdiStepStateAt)))
                return mdiStep(nextChunk(false));
            transferRefused();
            break;
        case MdiEnd:
            if (pdu.size() <= kMdiStepStateAt || pdu.at(kMdiStepStateAt) == kStored)
                transferEnd();
            else
                transferRefused();
            break;
        default:
            break;
        }
        break;
    case CONTROL:
        switch (subCode) {
        case Control1:
            decodeValues(pdu, 1);
            notify(code, Control1);
            break;
        case Control2:
            notify(code, Control2);
            break;
        default:
            break;
        }
        break;
    default:
        // A refused piece ends the transfer, so the text can be sent again.
        if (isErrorReply(code) && refusedCode(code) == MDI_TRANSFER)
            transferRefused();
        break;
    }
    return channelPoll();
}
