#include "nmdpduanalyzer.h"

namespace {
constexpr int kMdiStatusAt = 4;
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

int8_t signedByte(const QByteArray& pdu, int at)
{
    return at < pdu.size() ? int8_t(pdu.at(at)) : 0;
}

int32_t int32At(const QByteArray& pdu, int at)
{
    const auto* b = reinterpret_cast<const uint8_t*>(pdu.constData() + at);
    return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}
}  // namespace

QByteArray NMdPduAnalyzer::analyze(const QByteArray&)
{
    return QByteArray();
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

QByteArray NClientMdPduAnalyzer::readPoll()
{
    return poll(RD_DISCON_VAR, addressList());
}

QByteArray NClientMdPduAnalyzer::channelPoll()
{
    return poll(RD_CH_DISCON_VAR, addressList());
}

QByteArray NClientMdPduAnalyzer::poll(char code, const VarAddressList& addresses)
{
    // Most polls repeat the last one.
    if (code != m_pollCode || m_channel != m_pollChannel || addresses != m_pollAddresses) {
        m_pollCode = code;
        m_pollChannel = m_channel;
        m_pollAddresses = addresses;
        m_poll = code == RD_CH_DISCON_VAR ? m_builder.makeReadChannelVars(addresses, m_channel)
                                          : m_builder.makeReadVars(addresses);
    }
    return m_poll;
}

QByteArray NClientMdPduAnalyzer::analyze(const QByteArray& pdu)
{
    const char code = pdu.isEmpty() ? 0 : pdu.at(0);
    const int subCode = pdu.size() > 1 ? uint8_t(pdu.at(1)) : -1;
    switch (code) {
    case RD_DISCON_VAR:
        decodeValues(pdu, 1);
        notify(code, 0);
        return readPoll();
    case WR_DISCON_VAR:
        decodePairs(pdu, 1);
        notify(code, 0);
        return readPoll();
    case RD_CH_DISCON_VAR:
        decodeValues(pdu, 2);
        notify(code, 0);
        return channelPoll();
    case WR_CH_DISCON_VAR:
        decodePairs(pdu, 2);
        notify(code, 0);
        return channelPoll();
    case MDI_TRANSFER:
        switch (subCode) {
        case MdiStart:
            // A reply without its status byte counts as refused.
            if (pdu.size() > kMdiStatusAt && pdu.at(kMdiStatusAt) == 0)
                return nextChunk(true);
            transferEnd();
            return channelPoll();
        case MdiNext:
        case MdiFirst:
            return nextChunk(false);
        case MdiEnd:
            transferEnd();
            return channelPoll();
        default:
            return QByteArray();
        }
    case CONTROL:
        switch (subCode) {
        case Control1:
            decodeValues(pdu, 1);
            notify(code, Control1);
            return m_builder.makeControl1();
        case Control2:
            notify(code, Control2);
            return readPoll();
        case ControlReset:
            return channelPoll();
        default:
            return QByteArray();
        }
    default:
        if (!isErrorReply(code))
            return readPoll();
        // Only the plain reads and writes address variables without a
        // channel; after any other refused request a plain read would show
        // the variables of no channel under the channel's names.
        switch (refusedCode(code)) {
        case RD_CON_VAR:
        case RD_DISCON_VAR:
        case WR_CON_VAR:
        case WR_DISCON_VAR:
            return readPoll();
        case MDI_TRANSFER:
            // A refused piece ends the transfer, so the text can be sent again.
            transferEnd();
            return channelPoll();
        default:
            return channelPoll();
        }
    }
}
