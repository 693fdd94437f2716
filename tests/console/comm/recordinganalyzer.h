#pragma once

// A client analyzer for tests: records what it is told and serves a set
// address list and scripted MDI text chunks.

#include "nmdpduanalyzer.h"

#include <QStringList>

class RecordingAnalyzer : public NClientMdPduAnalyzer
{
public:
    VarAddressList addresses;
    QList<QByteArray> mdiChunks;  // text chunks handed out in order
    bool transferRunning = true;  // false: no chunk, not even the end
    QStringList events;           // "notify B 0", "chunk first", "end"
    QList<QList<int32_t>> valueReplies;
    QList<VarAddressList> valueAddresses;  // of the read each answered
    QList<VarPairList> writeReplies;
    QList<QByteArray> analyzed;  // every reply PDU, as handed in
    bool anyReplyFits = false;   // for tests of framing alone

    bool answers(const QByteArray& request, const QByteArray& reply) const override
    {
        return anyReplyFits || NClientMdPduAnalyzer::answers(request, reply);
    }

    QByteArray analyze(const QByteArray& pdu) override
    {
        analyzed << pdu;
        return NClientMdPduAnalyzer::analyze(pdu);
    }

protected:
    void notify(char code, int subCode) override
    {
        events << QStringLiteral("notify %1 %2").arg(QChar::fromLatin1(code)).arg(subCode);
        if (code == RD_DISCON_VAR || code == RD_CH_DISCON_VAR || code == CONTROL) {
            valueReplies << values();
            valueAddresses << answeredAddresses();
        } else {
            writeReplies << writeResults();
        }
    }
    VarAddressList addressList() override { return addresses; }
    QByteArray nextChunk(bool first) override
    {
        events << (first ? QStringLiteral("chunk first") : QStringLiteral("chunk next"));
        if (!transferRunning)
            return QByteArray();
        if (mdiChunks.isEmpty())
            return builder.makeMdiEnd();
        return builder.makeMdiData(mdiChunks.takeFirst(), !first);
    }
    void transferEnd() override { events << QStringLiteral("end"); }

private:
    PduBuilder builder;
};
