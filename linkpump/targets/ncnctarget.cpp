#include "ncnctarget.h"

#include <QMap>
#include <QMutexLocker>
#include <QReadWriteLock>
#include <QThread>

#include <thread>

NCncTarget::NCncTarget()
{
    dncChClients.append(new AsynchronousClient);
}

NCncTarget::~NCncTarget()
{
    qDeleteAll(dncChClients);
    dncChClients.clear();
}

void NCncTarget::setMaxDncChannel(int maxDncCh)
{
    for (int k = 1; k < maxDncCh; ++k)
        dncChClients.append(new AsynchronousClient);
    dncChCount = dncChClients.size();
}

int NCncTarget::setAsyncMask(int asyncMask)
{
    const auto mode = [asyncMask](int bit) { return bit < 32 && (uint32_t(asyncMask) >> bit) & 1u ? 0 : 1; };
    mainClient.setSyncMode(mode(0));
    for (int k = 1; k <= dncChCount; ++k)
        dncChClients.at(k - 1)->setSyncMode(mode(k));
    return 1;
}

bool NCncTarget::connect()
{
    if (!mainClient.tcpConnect(cncIp))
        return false;
    prgNameClient.tcpConnect(cncIp);
    for (AsynchronousClient* client : dncChClients)
        if (!client->tcpConnect(cncIp))
            return false;
    return true;
}

bool NCncTarget::disconnect()
{
    bool result = mainClient.tcpDisconnect();
    for (AsynchronousClient* client : dncChClients) {
        result = client->tcpDisconnect();
        if (!result)
            break;
    }
    return result;
}

void NCncTarget::setErrCallbackFunc(ErrCallbackFunc func)
{
    mainClient.setErrCallback(func);
    for (AsynchronousClient* client : dncChClients)
        client->setErrCallback(func);
}

AsynchronousClient* NCncTarget::channelClient(int32_t channel)
{
    if (channel < 1 || channel > dncChCount)
        return nullptr;
    return dncChClients.at(channel - 1);
}

char* NCncTarget::runningProgram(char channel)
{
    const QByteArray name = prgNameClient.getRuningPrg(channel);
    QMutexLocker lock(&m_runningProgramMutex);
    int kept = m_runningPrograms.indexOf(name);
    if (kept < 0) {
        if (m_runningPrograms.size() >= kKeptProgramNames)
            m_runningPrograms.removeFirst();
        m_runningPrograms.append(name);
        m_runningPrograms.last().detach();
        kept = m_runningPrograms.size() - 1;
    }
    return m_runningPrograms[kept].data();
}

namespace cnctargets {
namespace {

QReadWriteLock& tableLock()
{
    static QReadWriteLock lock;
    return lock;
}

struct Table
{
    QMap<int, TargetRef> targets;
    // At unload the caller is going away (a script's interpreter may already
    // be gone): no client calls its callback again, not even one whose
    // blocking request is still waiting for its reply on another thread.
    ~Table() { AsynchronousClient::endCallbacks(); }
};

QMap<int, TargetRef>& table()
{
    static Table t;
    return t.targets;
}

}  // namespace

bool add(int cncID, int maxDncCh, const char* ip, int asyncMask)
{
    if (maxDncCh > NCncTarget::MaxDncChannels)
        return false;
    QWriteLocker lock(&tableLock());
    if (table().contains(cncID))
        return false;
    auto target = std::make_shared<NCncTarget>();
    target->cncIp = ip ? QByteArray(ip) : QByteArray();
    target->setMaxDncChannel(maxDncCh);
    target->setAsyncMask(asyncMask);
    table().insert(cncID, target);
    return true;
}

namespace {

// Waits for the calls in progress on a target, which hold references of
// their own, then frees it.
void release(TargetRef target)
{
    while (target.use_count() > 1)
        QThread::msleep(1);
    target.reset();
}

}  // namespace

bool remove(int cncID)
{
    TargetRef target;
    {
        QWriteLocker lock(&tableLock());
        target = table().take(cncID);
    }
    if (!target)
        return false;
    // From an error callback the call it came from, or the worker it runs
    // on, is still in progress on this thread: the target is freed on a
    // thread of its own once that has returned.
    if (AsynchronousClient::inErrorCallback())
        std::thread(release, std::move(target)).detach();
    else
        release(std::move(target));
    return true;
}

TargetRef find(int cncID)
{
    QReadLocker lock(&tableLock());
    return table().value(cncID);
}

}  // namespace cnctargets
