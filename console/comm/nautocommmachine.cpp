#include "nautocommmachine.h"

#include "nmdpduanalyzer.h"
#include "nprotocol.h"

namespace {
constexpr int kGatherMs = 70;
constexpr int kResponseMs = 1000;
constexpr int kMaxResends = 3;
constexpr int kReplyBufferSize = 514;
}  // namespace

NAutoCommMachine::NAutoCommMachine(QObject* parent) : QObject(parent)
{
    m_gatherTimer.setInterval(kGatherMs);
    connect(&m_gatherTimer, &QTimer::timeout, this, &NAutoCommMachine::recTimeOut, Qt::DirectConnection);
}

bool NAutoCommMachine::setProtocol(NProtocol* protocol)
{
    if (!protocol)
        return false;
    if (m_protocol != protocol)
        delete m_protocol;
    m_protocol = protocol;
    return true;
}

bool NAutoCommMachine::setPduAnalyzer(NMdPduAnalyzer* analyzer)
{
    if (!analyzer)
        return false;
    if (m_analyzer != analyzer)
        delete m_analyzer;
    m_analyzer = analyzer;
    return true;
}

void NAutoCommMachine::process() {}

void NAutoCommMachine::recTimeOut()
{
    m_gatherTimer.stop();
    process();
}

NClientAutoCommMachine::NClientAutoCommMachine(QObject* parent)
    : NAutoCommMachine(parent), m_gatherer(kReplyBufferSize)
{
    m_responseTimer.setSingleShot(true);
    connect(&m_responseTimer, &QTimer::timeout, this, &NClientAutoCommMachine::responseDeadlineCheck);
    m_clock.start();
}

void NClientAutoCommMachine::armResponse()
{
    m_responseDeadline = m_clock.elapsed() + kResponseMs;
    if (!m_responseTimer.isActive())
        m_responseTimer.start(kResponseMs);
}

void NClientAutoCommMachine::disarmResponse()
{
    m_responseDeadline = -1;
}

void NClientAutoCommMachine::responseDeadlineCheck()
{
    if (m_responseDeadline < 0)
        return;
    const qint64 left = m_responseDeadline - m_clock.elapsed();
    if (left > 0) {
        m_responseTimer.start(int(left));
        return;
    }
    m_responseDeadline = -1;
    responseTmrOut();
}

void NClientAutoCommMachine::setMode(int mode)
{
    m_mode = mode;
    m_gatherTimer.stop();
}

void NClientAutoCommMachine::resetState()
{
    m_state = Idle;
    m_queue.clear();
    m_received.clear();
    m_gatherer.reset();
    m_partialTimed = false;
    m_gatherTimer.stop();
    disarmResponse();
    m_responseTimer.stop();
    m_retries = 0;
    m_owed = 0;
    m_draining = false;
    m_held.clear();
}

void NClientAutoCommMachine::sendFrame(const QByteArray& pdu)
{
    m_lastFrame = m_protocol->pack(pdu);
    m_state = InFlight;
    ++m_owed;
    armResponse();
    // Last: a direct connection may deliver the reply before emit returns.
    emit sendRequest(m_lastFrame);
}

void NClientAutoCommMachine::sendPdu(QByteArray& pdu)
{
    if (pdu.isEmpty() || !m_protocol)
        return;
    switch (m_state) {
    case Idle:
        sendFrame(pdu);
        break;
    case InFlight:
        m_queue.append(pdu);
        m_state = InFlightQueued;
        break;
    case InFlightQueued:
        m_queue.append(pdu);
        break;
    default:
        break;
    }
}

void NClientAutoCommMachine::reciveResponse(QByteArray chunk)
{
    m_retries = 0;
    switch (m_mode) {
    case GatherMode:
        disarmResponse();
        if (!m_gatherTimer.isActive())
            m_gatherTimer.start();
        m_received.append(chunk);
        break;
    case TcpMode:
    case TcpMode2:
        gatherTcp(chunk);
        break;
    default:
        disarmResponse();
        break;
    }
}

void NClientAutoCommMachine::gatherTcp(const QByteArray& chunk)
{
    // More of a partial reply leaves its time running.
    if (!m_partialTimed)
        disarmResponse();
    m_gatherer.append(chunk);
    QByteArray frame;
    for (;;) {
        const TcpReplyGatherer::Result result = m_gatherer.next(frame);
        if (result == TcpReplyGatherer::NeedMore)
            break;
        m_partialTimed = false;
        disarmResponse();
        if (result == TcpReplyGatherer::Garbage) {
            // No length fits a reply: handled like a missing one.
            armResponse();
            return;
        }
        m_received = frame;
        process();
    }
    if (!m_gatherer.hasPartial()) {
        m_partialTimed = false;
    } else if (!m_partialTimed) {
        m_partialTimed = true;
        armResponse();
    }
}

void NClientAutoCommMachine::process()
{
    if (!m_protocol)
        return;
    const QByteArray pdu = m_protocol->unpack(m_received);
    m_received.clear();
    // A reply answers the oldest frame still unanswered.
    if (m_owed > 0)
        --m_owed;
    if (m_draining) {
        // A reply to the request already answered: it starts nothing.
        if (m_owed > 0)
            armResponse();
        else
            endDrain();
        return;
    }
    if (pdu.isEmpty()) {
        armResponse();
        return;
    }
    const QByteArray reply = pdu.left(kReplyBufferSize);
    const QByteArray request = m_analyzer ? m_analyzer->analyze(reply) : QByteArray();
    const QByteArray next = selectNext(request);
    if (m_owed > 0) {
        // The request was sent more than once: its other replies are to come
        // before the next request, or they would be taken as its reply.
        m_draining = true;
        m_held = next;
        armResponse();
        return;
    }
    if (next.isEmpty())
        m_state = Idle;
    else
        sendFrame(next);
}

void NClientAutoCommMachine::endDrain()
{
    m_draining = false;
    m_owed = 0;
    disarmResponse();
    QByteArray next = m_held;
    m_held.clear();
    if (next.isEmpty() && !m_queue.isEmpty())
        next = m_queue.takeFirst();
    if (next.isEmpty())
        m_state = Idle;
    else
        sendFrame(next);
}

QByteArray NClientAutoCommMachine::selectNext(QByteArray request)
{
    if (!m_queue.isEmpty()) {
        const QByteArray head = m_queue.takeFirst();
        // The poll comes again with the queued request's reply; any other
        // request (an MDI step) would be lost, so it waits at the head.
        if (!request.isEmpty() && !(m_analyzer && m_analyzer->rebuiltByNextReply(request)))
            m_queue.prepend(request);
        return head;
    }
    if (m_state == Idle || m_state == InFlight)
        return request;
    return QByteArray();
}

void NClientAutoCommMachine::responseTmrOut()
{
    // Bytes of a reply that never completed are not joined to the next one.
    m_received.clear();
    m_gatherer.discard();
    m_partialTimed = false;
    if (m_draining) {
        // The replies still owed are not coming.
        endDrain();
        return;
    }
    if (m_retries >= kMaxResends) {
        disarmResponse();
        m_retries = 0;
        return;
    }
    ++m_retries;
    ++m_owed;
    armResponse();
    emit sendRequest(m_lastFrame);
}
