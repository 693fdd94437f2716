// The run loop of an asynchronous link client: polls of the registered
// variables and the queued frames, one exchange per pass.

#include "asynchronousclient.h"

#include <QDebug>
#include <QVector>

void AsynchronousClient::pollStep()
{
    pollPhase = 0;
    const QList<int32_t> keys = varCache.keys();
    if (keys.isEmpty()) {
        if (!cmdQueue.isEmpty())
            queueStep();
        return;
    }
    if (pollIndex >= keys.size() - 1) {
        pollIndex = -1;
        if (!cmdQueue.isEmpty()) {
            pollPhase = 1;
            queueStep();
        }
        return;
    }
    if (pollIndex < 0) {
        // A new cycle waits for its time; queued frames need not.
        const qint64 since = pollCycleClock.isValid() ? pollCycleClock.elapsed() : PollCycleMs;
        if (since < PollCycleMs) {
            if (!cmdQueue.isEmpty()) {
                pollPhase = 1;
                takeQueueStep();
            } else {
                pollPauseMs = int(PollCycleMs - since);
            }
            return;
        }
        pollCycleClock.start();
    }
    const QList<int32_t> chunk = keys.mid(pollIndex + 1, pollChunk);
    pollIndex += chunk.size();
    QVector<int32_t> addrs = chunk.toVector();
    const int32_t length = makeCmdRdVar(addrs.data(), addrs.size());
    if (length > 0) {
        sendFrame = builtFrame(length);
        sendFrameAddrs = chunk;
        sendFrameGen = -1;
        sendFromQueue = false;
        requestState = 2;
    }
}

void AsynchronousClient::queueStep()
{
    pollPhase = 1;
    if (cmdQueue.isEmpty()) {
        pollStep();
        return;
    }
    takeQueueStep();
}

void AsynchronousClient::run()
{
    // A callback at the loop's end may connect again: the loop goes on then.
    do {
        runPasses();
        const bool lost = !connectedFlag;
        endRelink();
        if (lost) {
            // Nothing that waited for the lost connection goes over a later one.
            dropQueue();
            leaveConnection();
            if (debugFlags & 2)
                qDebug() << "run"
                         << " isConnected = "
                         << "false";
            tcpSocket.close();
        }
        deliverReports();
    } while (connectedFlag && !stopRun);
}

void AsynchronousClient::runPasses()
{
    for (;;) {
        mutex.lock();
        if (stopRun || !connectedFlag)
            return;
        if (m_relink && !tcpSocket.isOpen()) {
            relinkPass();
            continue;
        }
        if (requestState != 2) {
            if (pollPhase == 1)
                queueStep();
            else
                pollStep();
        }
        if (sendFrame.isEmpty()) {
            requestState = 1;
            // Nothing to send: sleep until a frame is queued or a variable
            // registered (looking at the link now and then), or until the
            // next poll cycle is due.
            if (varCache.isEmpty() && cmdQueue.isEmpty())
                m_wake.wait(&mutex, IdleCheckMs);
            else if (pollPauseMs > 0 && cmdQueue.isEmpty())
                m_wake.wait(&mutex, ulong(pollPauseMs));
            pollPauseMs = 0;
            mutex.unlock();
            if (!tcpSocket.isConnected() && !m_relink)
                connectedFlag = false;
            continue;
        }
        const QueuedFrame sent{sendFrame, sendFrameAddrs, sendFromQueue ? sendFrameGen : -1};
        if (textSubCode(sent.frame) == 1)
            m_wireGen = sent.textGen;
        mutex.unlock();

        tcpSocket.discardPending();
        QByteArray reply;
        const bool written = tcpSocket.write(sent.frame);
        if (written)
            reply = receiveTcpReply(sent.frame);
        if (!tcpSocket.isOpen() && !m_relink)
            connectedFlag = false;

        Guard guard(this, false);
        replyAddrList = sendFrameAddrs;
        const quint64 reportsBefore = reportCount;
        const bool parsed = parseReply(reply);
        if (sendFromQueue)
            judgeQueuedReply(sent, written, reply.isEmpty(), parsed, reportCount != reportsBefore);
        // A transfer does not outlive the connection that carried it.
        if (!tcpSocket.isOpen())
            leaveConnection();
        endExchange();
    }
}
