#include "nautocommmachine.h"

#include "nmdpduanalyzer.h"
#include "nprotocol.h"

#include <algorithm>
#include <utility>

namespace {
constexpr int kGatherMs = 70;
constexpr int kResponseMs = 1000;
// How long the next request waits for the replies owed to the other copies
// of a resent request: a busy controller answers a request and its resend
// each well over the response time late, one after the other.
constexpr int kOwedRepliesMs = 2 * kResponseMs;
constexpr int kMaxResends = 3;
constexpr int kReplyBufferSize = 514;
// Request numbers taken for those of earlier requests when a reply carries
// them (half the numbers: many seconds of requests at any poll rate);
// numbers further back are the controller's own.
constexpr int kRecentIds = 0x8000;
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

void NClientAutoCommMachine::armResponse(int ms)
{
    m_responseDeadline = m_clock.elapsed() + ms;
    if (!m_responseTimer.isActive() || m_responseTimer.remainingTime() > ms)
        m_responseTimer.start(ms);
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
    m_gaveUp = false;
    m_current.clear();
    m_copies = 0;
    m_spent = 0;
    m_answered = false;
    m_held.clear();
    m_owedFor.clear();
    m_owed = 0;
    m_candidate.clear();
    m_currentId = -1;
    m_owedForId = -1;
    m_echoRun = 0;
    m_droppedStale = false;
}

QList<QByteArray> NClientAutoCommMachine::dropQueued(bool (*unwanted)(const QByteArray&))
{
    const auto kept = std::stable_partition(m_queue.begin(), m_queue.end(),
                                            [unwanted](const QByteArray& pdu) { return !unwanted(pdu); });
    QList<QByteArray> dropped(kept, m_queue.end());
    m_queue.erase(kept, m_queue.end());
    // The request held for the replies of the last one's copies goes first.
    if (!m_held.isEmpty() && unwanted(m_held))
        dropped.prepend(std::exchange(m_held, QByteArray()));
    // The reply on its way brings the next request again.
    if (m_queue.isEmpty() && m_state == InFlightQueued)
        m_state = InFlight;
    return dropped;
}

void NClientAutoCommMachine::frameNotSent()
{
    if (m_copies > 0)
        --m_copies;
}

void NClientAutoCommMachine::sendFrame(const QByteArray& pdu)
{
    m_current = pdu;
    m_copies = 1;
    m_spent = 0;
    m_answered = false;
    m_candidate.clear();
    m_retries = 0;
    m_gaveUp = false;
    ++m_sends;
    // Let go of the last frame first: its buffer then serves this one.
    m_lastFrame.clear();
    m_lastFrame = m_protocol->pack(pdu);
    m_currentId = m_protocol->sentId();
    m_droppedStale = false;
    m_state = InFlight;
    armResponse(kResponseMs);
    // Last: a direct connection may deliver the reply before emit returns.
    emit sendRequest(m_lastFrame);
}

void NClientAutoCommMachine::sendOrIdle(const QByteArray& next)
{
    if (!next.isEmpty()) {
        sendFrame(next);
        return;
    }
    if (!m_queue.isEmpty()) {
        sendFrame(m_queue.takeFirst());
        return;
    }
    m_state = Idle;
    m_current.clear();
    m_answered = false;
    disarmResponse();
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
        // The reply's time ends with this chunk; a held request keeps its.
        if (waiting())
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
        break;
    }
}

void NClientAutoCommMachine::gatherTcp(const QByteArray& chunk)
{
    // Whole frames of this chunk were read before any request that goes out
    // while they are handled.
    const quint32 sendsBefore = m_sends;
    m_gatherer.append(chunk);
    QByteArray frame;
    for (;;) {
        const TcpReplyGatherer::Result result = m_gatherer.next(frame);
        if (result == TcpReplyGatherer::NeedMore)
            break;
        m_partialTimed = false;
        if (result == TcpReplyGatherer::Garbage) {
            // No length fits a reply: handled like a missing one.
            handleReply(QByteArray(), false);
            return;
        }
        if (m_protocol)
            handleReply(m_protocol->unpack(frame), m_sends != sendsBefore);
    }
    if (!m_gatherer.hasPartial()) {
        m_partialTimed = false;
    } else if (!m_partialTimed && waiting()) {
        // More of a partial reply leaves its time running.
        m_partialTimed = true;
        armResponse(kResponseMs);
    }
}

void NClientAutoCommMachine::process()
{
    if (!m_protocol)
        return;
    const QByteArray pdu = m_protocol->unpack(m_received);
    m_received.clear();
    handleReply(pdu, false);
}

bool NClientAutoCommMachine::fits(const QByteArray& request, const QByteArray& reply) const
{
    return !request.isEmpty() && (!m_analyzer || m_analyzer->answers(request, reply));
}

bool NClientAutoCommMachine::stale(int id) const
{
    return id > 0 && m_currentId > 0 && id != m_currentId && uint16_t(m_currentId - id) < kRecentIds;
}

void NClientAutoCommMachine::handleReply(const QByteArray& pdu, bool early)
{
    if (m_current.isEmpty() && m_owed == 0) {
        // Nothing on the wire: the reply answers nothing.
        return;
    }
    const int id = m_protocol && !pdu.isEmpty() ? m_protocol->replyId() : -1;
    const bool numbered = idsEchoed();
    if (numbered && id != m_currentId && !(m_owed > 0 && id == m_owedForId)) {
        if (stale(id)) {
            m_droppedStale = true;
            return;
        }
        // The controller no longer echoes: replies are told by their kind.
        m_echoRun = 0;
    }
    const QByteArray reply = pdu.left(kReplyBufferSize);
    const bool fitsCurrent = !early && waiting() && !reply.isEmpty() && fits(m_current, reply)
                             && (!numbered || id == m_currentId);
    if (m_owed > 0 && !reply.isEmpty() && fits(m_owedFor, reply) && (!numbered || id == m_owedForId)) {
        // Replies owed to earlier copies come first.
        --m_owed;
        if (m_answered) {
            if (m_owed == 0)
                release();
            else
                armResponse(kOwedRepliesMs);
            return;
        }
        if (fitsCurrent)
            m_candidate = reply;
        armResponse(kResponseMs);
        return;
    }
    if (fitsCurrent) {
        take(reply);
        return;
    }
    if (m_analyzer && !reply.isEmpty())
        m_analyzer->strayReply(reply);
    // A reply that fits nothing outstanding starts nothing. While the
    // request waits, it is taken for the controller's reply to one of its
    // copies, and the request is handled as unanswered.
    if (early || !waiting())
        return;
    if (m_owed > 0)
        --m_owed;
    else if (m_spent < m_copies)
        ++m_spent;
    armResponse(kResponseMs);
}

void NClientAutoCommMachine::take(const QByteArray& reply)
{
    m_candidate.clear();
    const int id = m_protocol ? m_protocol->replyId() : -1;
    m_echoRun = id > 0 && id == m_currentId ? m_echoRun + 1 : 0;
    const int owed = m_copies - 1 - m_spent;
    const QByteArray request = m_analyzer ? m_analyzer->analyzeAnswer(m_current, reply) : QByteArray();
    const QByteArray next = selectNext(request);
    // Replies owed to an earlier request would have come before this one.
    m_owedFor = m_current;
    m_owedForId = m_currentId;
    m_owed = qMax(0, owed);
    if (m_owed > 0) {
        m_answered = true;
        m_held = next;
        armResponse(kOwedRepliesMs);
        return;
    }
    sendOrIdle(next);
}

void NClientAutoCommMachine::release()
{
    m_answered = false;
    sendOrIdle(std::exchange(m_held, QByteArray()));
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
    if (m_answered) {
        // The other copies' replies did not come in time: the next request
        // goes, and those replies, should they come, are matched first.
        release();
        return;
    }
    if (!m_candidate.isEmpty()) {
        // Nothing followed the reply taken for an owed one: it was the
        // answer, and the owed reply is lost.
        m_owed = 0;
        take(std::exchange(m_candidate, QByteArray()));
        return;
    }
    if (m_current.isEmpty())
        return;
    if (m_retries >= kMaxResends) {
        disarmResponse();
        m_retries = 0;
        m_gaveUp = true;
        if (m_analyzer)
            m_analyzer->noAnswer();
        return;
    }
    ++m_retries;
    // Replies came but none with this request's number: the controller no
    // longer echoes them, and replies are told by their kind again.
    if (m_droppedStale)
        m_echoRun = 0;
    const QByteArray again = m_analyzer ? m_analyzer->requestAgain(m_current) : m_current;
    if (again != m_current) {
        // The request may not go out twice: another goes in its place, and
        // the replies of its copies, should they come, are matched first.
        m_owedFor = m_current;
        m_owedForId = m_currentId;
        m_owed = qMax(0, m_copies - m_spent);
        sendOrIdle(again);
        return;
    }
    ++m_copies;
    armResponse(kResponseMs);
    emit sendRequest(m_lastFrame);
}
