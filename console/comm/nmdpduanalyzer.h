#pragma once

// Reply analyzers of the console link: decode one reply PDU and return the
// request to send next (empty: nothing to send). Polling is driven by
// replies: every reply outside a running MDI transfer is answered with a
// fresh channel read.

#include "pdubuilder.h"

#include <QObject>

class NMdPduAnalyzer : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QByteArray analyze(const QByteArray& pdu);
    // analyze() with `request` known as the one the reply answers.
    QByteArray analyzeAnswer(const QByteArray& request, const QByteArray& reply);
    // True for a request that the reply to any other request builds again
    // (the poll), so it may give way to a queued request.
    virtual bool rebuiltByNextReply(const QByteArray& request) const;
    // Whether `reply` may answer `request`; any reply here.
    virtual bool answers(const QByteArray& request, const QByteArray& reply) const;
    // What to send when the reply to `request` did not come: the request
    // again here, or another in its place when it must not go twice.
    virtual QByteArray requestAgain(const QByteArray& request);
    // The machine stopped resending: nothing goes out until a reply comes.
    virtual void noAnswer();
    // A reply that answers no request outstanding; nothing here.
    virtual void strayReply(const QByteArray& reply);

protected:
    // The request the reply being analyzed answers; empty when not known.
    const QByteArray& answered() const { return m_answered; }

private:
    QByteArray m_answered;
};

class NClientMdPduAnalyzer : public NMdPduAnalyzer
{
    Q_OBJECT
public:
    using NMdPduAnalyzer::NMdPduAnalyzer;

    // Decodes only the entries that the reply holds.
    QByteArray analyze(const QByteArray& pdu) override;
    bool rebuiltByNextReply(const QByteArray& request) const override;
    // The reply's code is the request's (or the request's refused); for
    // MDI and control requests so is its sub-code, and a read reply holds
    // as many values as the read asked for, of the same channel.
    bool answers(const QByteArray& request, const QByteArray& reply) const override;
    // An MDI text or end step never goes twice: the controller would store
    // the piece twice. The transfer decides what goes instead.
    QByteArray requestAgain(const QByteArray& request) override;
    // A text step's refusal is never dropped, in either form: it came
    // after a copy of an earlier reply was taken for the step's answer.
    void strayReply(const QByteArray& reply) override;
    // An MDI text or end step, which belongs to its transfer alone.
    static bool isTransferStep(const QByteArray& request);

    void setChannel(int channel) { m_channel = channel; }
    int channel() const { return m_channel; }

    const QList<int32_t>& values() const { return m_values; }
    const VarPairList& writeResults() const { return m_writeResults; }
    // The addresses of the read the reply being analyzed answers, in the
    // order of its values; empty when not known.
    VarAddressList answeredAddresses() const;

protected:
    // Called after the values or write results of a reply were decoded.
    virtual void notify(char code, int subCode) = 0;
    // Addresses of the next read; empty here.
    virtual VarAddressList addressList();
    // The next MDI request: a text chunk, or the end when no text is left;
    // empty when no transfer runs.
    virtual QByteArray nextChunk(bool first) = 0;
    // The controller's reply to the end request.
    virtual void transferEnd() = 0;
    // The controller refused the start or a step; ends the transfer as
    // transferEnd does unless overridden.
    virtual void transferRefused() { transferEnd(); }
    // A text step's refusal that came when a later request was on the
    // wire (the end may have gone, or wait in the machine's queue behind a
    // user request); as transferRefused unless overridden.
    virtual void stepRefusedLate() { transferRefused(); }
    // The reply to an MDI text or end step did not come: the request to send
    // instead (the start again); empty when no transfer runs or it ended.
    virtual QByteArray stepUnanswered() { return QByteArray(); }

private:
    void decodeValues(const QByteArray& pdu, int countAt);
    void decodePairs(const QByteArray& pdu, int countAt);
    QByteArray channelPoll();
    QByteArray mdiStep(const QByteArray& chunk);

    QList<int32_t> m_values;
    VarPairList m_writeResults;
    PduBuilder m_builder;
    int m_channel = 1;
    // The last poll built and what it was built from.
    QByteArray m_poll;
    int m_pollChannel = 0;
    VarAddressList m_pollAddresses;
};
