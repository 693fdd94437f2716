#pragma once

// Request machine of the console link: at most one request on the wire; the
// reply is gathered, unwrapped by the frame layer and analysed, and the
// request the analyzer returns goes out next. User requests queued meanwhile
// go first. A missing reply is re-sent after 1000 ms, up to three times; a
// reply still incomplete 1000 ms after its first piece counts as missing.
// The controller answers in turn, and a reply is taken only as the answer to
// the request on the wire, when the analyzer says it fits that request and
// it came after the request went out. Replies that fit nothing start nothing;
// the analyzer still sees them, so that a refusal among them is not lost.
// A request that went out more than once owes a reply per copy: the next
// request waits for those (up to 2000 ms), and copies still owed after that
// are matched before the next request's reply. Once the controller has
// echoed the request numbers of the frame layer, a reply is taken only with
// the number of the request it answers; one with the number of an earlier
// request is dropped.

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include "tcpreplygatherer.h"

class NProtocol;
class NMdPduAnalyzer;

class NAutoCommMachine : public QObject
{
    Q_OBJECT
public:
    explicit NAutoCommMachine(QObject* parent = nullptr);

    // A null argument changes nothing and returns false; a replaced object is
    // deleted. The current ones are not deleted with the machine.
    bool setProtocol(NProtocol* protocol);
    bool setPduAnalyzer(NMdPduAnalyzer* analyzer);

    virtual void process();

public slots:
    void recTimeOut();

protected:
    NProtocol* m_protocol = nullptr;
    NMdPduAnalyzer* m_analyzer = nullptr;
    QTimer m_gatherTimer;
};

class NClientAutoCommMachine : public NAutoCommMachine
{
    Q_OBJECT
public:
    enum AutoCommState { Idle = 0, InFlight = 1, InFlightQueued = 2 };
    // 0 gathers replies for 70 ms (serial); 1 and 2 cut TCP frames by their
    // length and take each whole one at once.
    enum Mode { GatherMode = 0, TcpMode = 1, TcpMode2 = 2 };

    explicit NClientAutoCommMachine(QObject* parent = nullptr);

    void process() override;
    // The one way to send a request; queued while one is in flight.
    virtual void sendPdu(QByteArray& pdu);
    virtual QByteArray selectNext(QByteArray request);

    void setMode(int mode);
    int mode() const { return m_mode; }
    int state() const { return m_state; }
    // Back to idle for a new connection: forgets queued requests, held
    // bytes and the reply byte order learnt, and stops resending.
    void resetState();
    // True once a request went out four times unanswered: nothing goes out
    // until a reply comes or the state is reset.
    bool gaveUp() const { return m_gaveUp; }
    // Queued requests that `unwanted` names never go out (the steps of a
    // transfer that ended while they waited behind a user request), the one
    // held for the replies owed to copies among them; returns them in their
    // order.
    QList<QByteArray> dropQueued(bool (*unwanted)(const QByteArray&));
    // The request on the wire whose reply has not come (empty: none); once
    // the machine gave up, the one that went unanswered.
    QByteArray unanswered() const { return waiting() ? m_current : QByteArray(); }
    // Whether a copy of that request went out; none did when the link was
    // down or dropped each copy it held back.
    bool unansweredWentOut() const { return waiting() && m_copies > 0; }
    // A frame emitted did not go out (no connection, or the link dropped it
    // while holding it back): no reply is owed for it.
    void frameNotSent();

signals:
    void sendRequest(QByteArray frame);

public slots:
    virtual void reciveResponse(QByteArray chunk);
    void responseTmrOut();

private:
    void sendFrame(const QByteArray& pdu);
    // Sends `next`, else the queue head; idle when there is neither.
    void sendOrIdle(const QByteArray& next);
    // The response time runs from armResponse(); disarmResponse() ends it.
    void armResponse(int ms = 1000);
    void disarmResponse();
    void responseDeadlineCheck();
    void gatherTcp(const QByteArray& chunk);
    // One reply PDU (empty: rejected by the frame layer); `early` when it
    // was read before the request on the wire went out.
    void handleReply(const QByteArray& pdu, bool early);
    bool fits(const QByteArray& request, const QByteArray& reply) const;
    // Whether the controller echoes request numbers; a reply that carries
    // the number of an earlier request (late, doubled) is then stale.
    bool idsEchoed() const { return m_echoRun >= kEchoesTrusted; }
    bool stale(int id) const;
    bool waiting() const { return !m_current.isEmpty() && !m_answered; }
    // Takes the reply as the answer to the request on the wire.
    void take(const QByteArray& reply);
    // Sends the request held while the copies' replies were awaited.
    void release();

    int m_state = Idle;
    int m_mode = GatherMode;
    QList<QByteArray> m_queue;
    QByteArray m_received;
    QByteArray m_lastFrame;
    QTimer m_responseTimer;
    QElapsedTimer m_clock;
    qint64 m_responseDeadline = -1;
    int m_retries = 0;
    bool m_gaveUp = false;
    // The request on the wire (empty: none), the copies of it that went out,
    // and the replies to those copies that could not be taken.
    QByteArray m_current;
    int m_copies = 0;
    int m_spent = 0;
    // Its answer was taken; the next request is held until the replies owed
    // to its other copies are in.
    bool m_answered = false;
    QByteArray m_held;
    // Replies owed to copies of m_owedFor (the request on the wire while
    // its next one is held, else an earlier one); they come first.
    QByteArray m_owedFor;
    int m_owed = 0;
    // A reply that fits both the request owed and the one on the wire: kept
    // until the next reply or the response time shows which it answers.
    QByteArray m_candidate;
    // New requests sent, to tell the replies read before one went out.
    quint32 m_sends = 0;
    // The request number of m_current (-1: none), and how many answers in a
    // row carried the number of their request.
    static constexpr int kEchoesTrusted = 2;
    int m_currentId = -1;
    int m_owedForId = -1;
    int m_echoRun = 0;
    // A reply with an earlier request's number came for this request.
    bool m_droppedStale = false;
    TcpReplyGatherer m_gatherer;
    // The response timer runs from the first piece of the held partial reply.
    bool m_partialTimed = false;
};
