#pragma once

// Request PDUs of the console link. Addresses, start addresses and values are
// 32-bit, low byte first; channels and counts are one byte. A list of 256
// entries or more is cut to its size modulo 256.

#include <QByteArray>
#include <QList>
#include <QPair>

#include <cstdint>

enum ConsoleCmdCode : char {
    RD_CON_VAR = 'A',
    RD_DISCON_VAR = 'B',
    WR_CON_VAR = 'C',
    WR_DISCON_VAR = 'D',
    RD_CH_CON_VAR = 'E',
    RD_CH_DISCON_VAR = 'F',
    WR_CH_CON_VAR = 'G',
    WR_CH_DISCON_VAR = 'H',
    MDI_TRANSFER = 'd',
    CONTROL = 'f',
    INFORMATION = 'g',
};

// Sub-codes of the MDI text transfer and of the control command.
enum MdiSubCode { MdiStart = 1, MdiNext = 2, MdiFirst = 3, MdiEnd = 4 };
enum ControlSubCode { Control1 = 1, Control2 = 2, ControlReset = 3 };

using VarAddressList = QList<int32_t>;
using VarPair = QPair<int32_t, int32_t>;  // address, value
using VarPairList = QList<VarPair>;

class PduBuilder
{
public:
    QByteArray makeReadConVars(int32_t start, int count) const;
    // Empty when the list size modulo 256 is 0.
    QByteArray makeReadVars(const VarAddressList& addresses) const;
    QByteArray makeWriteConVars(int32_t start, const QList<int32_t>& values) const;
    QByteArray makeWriteVars(const VarPairList& pairs) const;
    QByteArray makeReadChannelConVars(int32_t start, int count, int channel) const;
    // Empty when the list size modulo 256 is 0.
    QByteArray makeReadChannelVars(const VarAddressList& addresses, int channel) const;
    QByteArray makeWriteChannelConVars(int32_t start, const QList<int32_t>& values, int channel) const;
    QByteArray makeWriteChannelVars(const VarPairList& pairs, int channel) const;
    // Empty when the list size modulo 256 is 0.
    QByteArray makeListRequest(const QList<int32_t>& entries, char code) const;
    QByteArray makeChannelListRequest(const QList<int32_t>& entries, char code, int channel) const;
    QByteArray makeMdiStart(int channel) const;
    QByteArray makeMdiData(const QByteArray& text, bool further) const;
    QByteArray makeMdiEnd() const;
    QByteArray makeControl1() const;
    QByteArray makeControl2(int byte) const;
    // Channel 0 is sent as 1.
    QByteArray makeReset(int channel) const;
    QByteArray makeInfo(const QByteArray& data, int item) const;

    static void appendInt32(QByteArray& pdu, int32_t value);
};
