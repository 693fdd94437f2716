/*
 * Assembles request PDUs byte by byte: the command code, then a channel or sub-code where the
 * request has one, then its fields. Lists pass through appendValues() or appendPairs(), which put
 * a count byte ahead of the entries, and 32-bit numbers through appendInt32(). The builder keeps
 * no state, so calls can come in any order. Channels, counts and items are narrowed to their low
 * byte.
 */
#include "pdubuilder.h"

namespace {
constexpr int kMdiFileType = 5;

// The count byte: list size modulo 256.
int countOf(int size)
{
    // 300 entries give 44, and 256 give 0.
    return size % 256;
}

void appendValues(QByteArray& pdu, const QList<int32_t>& values)
{
    // One n serves as count byte and loop bound, so the count sent matches the entries that
    // follow; entries past n are left out.
    const int n = countOf(values.size());
    pdu.append(char(n));
    for (int i = 0; i < n; ++i)
        PduBuilder::appendInt32(pdu, values.at(i));
}

void appendPairs(QByteArray& pdu, const VarPairList& pairs)
{
    const int n = countOf(pairs.size());
    pdu.append(char(n));
    // Each pair goes out as address then value, 8 bytes, so n counts pairs and not numbers.
    for (int i = 0; i < n; ++i) {
        PduBuilder::appendInt32(pdu, pairs.at(i).first);
        PduBuilder::appendInt32(pdu, pairs.at(i).second);
    }
}
}  // namespace

void PduBuilder::appendInt32(QByteArray& pdu, int32_t value)
{
    // Shifts on the unsigned value are well defined for negatives too: 0x12345678 goes out as 78
    // 56 34 12, and -1 as four FF bytes.
    const auto v = uint32_t(value);
    pdu.append(char(v & 0xFF));
    pdu.append(char((v >> 8) & 0xFF));
    pdu.append(char((v >> 16) & 0xFF));
    pdu.append(char((v >> 24) & 0xFF));
}

QByteArray PduBuilder::makeReadConVars(int32_t start, int count) const
{
    QByteArray pdu(1, RD_CON_VAR);
    appendInt32(pdu, start);
    pdu.append(char(count));
    return pdu;
}

QByteArray PduBuilder::makeReadVars(const VarAddressList& addresses) const
{
    return makeListRequest(addresses, RD_DISCON_VAR);
}

QByteArray PduBuilder::makeWriteConVars(int32_t start, const QList<int32_t>& values) const
{
    QByteArray pdu(1, WR_CON_VAR);
    appendInt32(pdu, start);
    // An empty list still makes a PDU here, six bytes ending in count 0, unlike the list reads.
    appendValues(pdu, values);
    return pdu;
}

QByteArray PduBuilder::makeWriteVars(const VarPairList& pairs) const
{
    QByteArray pdu(1, WR_DISCON_VAR);
    appendPairs(pdu, pairs);
    return pdu;
}

QByteArray PduBuilder::makeReadChannelConVars(int32_t start, int count, int channel) const
{
    QByteArray pdu(1, RD_CH_CON_VAR);
    pdu.append(char(channel));
    appendInt32(pdu, start);
    pdu.append(char(count));
    return pdu;
}

QByteArray PduBuilder::makeReadChannelVars(const VarAddressList& addresses, int channel) const
{
    return makeChannelListRequest(addresses, RD_CH_DISCON_VAR, channel);
}

QByteArray PduBuilder::makeWriteChannelConVars(int32_t start, const QList<int32_t>& values, int channel) const
{
    QByteArray pdu(1, WR_CH_CON_VAR);
    pdu.append(char(channel));
    appendInt32(pdu, start);
    appendValues(pdu, values);
    return pdu;
}

QByteArray PduBuilder::makeWriteChannelVars(const VarPairList& pairs, int channel) const
{
    QByteArray pdu(1, WR_CH_DISCON_VAR);
    pdu.append(char(channel));
    appendPairs(pdu, pairs);
    return pdu;
}

QByteArray PduBuilder::makeListRequest(const QList<int32_t>& entries, char code) const
{
    const int n = countOf(entries.size());
    // Tested after the modulo, so 256 entries also give an empty array, which callers must tell
    // apart from a request.
    if (n == 0)
        return QByteArray();
    QByteArray pdu;
    // Code, count byte and 4 bytes an entry: three entries make 14 bytes, in one allocation.
    pdu.reserve(2 + 4 * n);
    pdu.append(code);
    appendValues(pdu, entries);
    return pdu;
}

QByteArray PduBuilder::makeChannelListRequest(const QList<int32_t>& entries, char code, int channel) const
{
    const int n = countOf(entries.size());
    if (n == 0)
        return QByteArray();
    QByteArray pdu;
    pdu.reserve(3 + 4 * n);
    pdu.append(code);
    pdu.append(char(channel));
    appendValues(pdu, entries);
    return pdu;
}

QByteArray PduBuilder::makeMdiStart(int channel) const
{
    QByteArray pdu(1, MDI_TRANSFER);
    pdu.append(char(MdiStart));
    // Channel 0 goes out as 0 here; the mapping to 1 belongs to makeReset().
    pdu.append(char(channel));
    pdu.append(char(kMdiFileType));
    return pdu;
}

QByteArray PduBuilder::makeMdiData(const QByteArray& text, bool further) const
{
    QByteArray pdu(1, MDI_TRANSFER);
    pdu.append(char(further ? MdiNext : MdiFirst));
    // The text carries no length of its own; it runs to the end of the PDU.
    return pdu + text;
}

QByteArray PduBuilder::makeMdiEnd() const
{
    QByteArray pdu(1, MDI_TRANSFER);
    pdu.append(char(MdiEnd));
    return pdu;
}

QByteArray PduBuilder::makeControl1() const
{
    QByteArray pdu(1, CONTROL);
    pdu.append(char(Control1));
    return pdu;
}

QByteArray PduBuilder::makeControl2(int byte) const
{
    QByteArray pdu(1, CONTROL);
    pdu.append(char(Control2));
    pdu.append(char(byte));
    return pdu;
}

QByteArray PduBuilder::makeReset(int channel) const
{
    QByteArray pdu(1, CONTROL);
    pdu.append(char(ControlReset));
    pdu.append(char(channel == 0 ? 1 : channel));
    return pdu;
}

QByteArray PduBuilder::makeInfo(const QByteArray& data, int item) const
{
    QByteArray pdu(1, INFORMATION);
    pdu.append(char(item));
    return pdu + data;
}
