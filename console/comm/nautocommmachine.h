#pragma once

// Request machine of the console link: at most one request on the wire; the
// reply is gathered, unwrapped by the frame layer and analysed, and the
// request the analyzer returns goes out next. User requests queued meanwhile
// go first. A missing reply is re-sent after 1000 ms, up to three times; a
// reply still incomplete 1000 ms after its first piece counts as missing.
// Every frame sent, resends included, is answered in turn: once a resent
// request is answered, the next request waits until the other replies to it
// are in (or 1000 ms pass without one), and those start nothing.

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

signals:
    void sendRequest(QByteArray frame);

public slots:
    virtual void reciveResponse(QByteArray chunk);
    void responseTmrOut();

private:
    void sendFrame(const QByteArray& pdu);
    // The response time runs from armResponse(); disarmResponse() ends it.
    void armResponse();
    void disarmResponse();
    void responseDeadlineCheck();
    void gatherTcp(const QByteArray& chunk);
    // Sends the request held while late replies were awaited, or the queue
    // head; idle when there is none.
    void endDrain();

    int m_state = Idle;
    int m_mode = GatherMode;
    QList<QByteArray> m_queue;
    QByteArray m_received;
    QByteArray m_lastFrame;
    QTimer m_responseTimer;
    QElapsedTimer m_clock;
    qint64 m_responseDeadline = -1;
    int m_retries = 0;
    // Frames sent whose replies have not come; replies come in turn.
    int m_owed = 0;
    // The request built from the reply to a resent request, held while the
    // replies still owed for that request come.
    bool m_draining = false;
    QByteArray m_held;
    TcpReplyGatherer m_gatherer;
    // The response timer runs from the first piece of the held partial reply.
    bool m_partialTimed = false;
};
