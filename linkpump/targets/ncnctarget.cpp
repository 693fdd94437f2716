#include "ncnctarget.h"

#include <QMap>
#include <QMutexLocker>
#include <QReadWriteLock>
#include <QThread>

#include <dlfcn.h>

#include <atomic>
#include <list>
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

// Waits for the calls in progress on a target, which hold references of
// their own, then frees it.
void release(TargetRef target)
{
    while (target.use_count() > 1)
        QThread::msleep(1);
    target.reset();
}

// A thread that frees a target removed from inside an error callback.
struct Releaser {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};

struct Table {
    QReadWriteLock lock;
    QMap<int, TargetRef> targets;
    // The library is being unloaded, or the process is exiting: every export
    // answers as for an absent id.
    bool gone = false;
    QMutex releasersMutex;
    std::list<Releaser> releasers;
};

// Made on first use and never freed: a host's object destroyed after the
// library's own at exit may still call an export, which then finds the
// table and answers from it.
Table& table()
{
    static Table* const t = new Table;
    return *t;
}

// Joins the releasers that have ended, or all of them.
void joinReleasers(bool all)
{
    Table& t = table();
    QMutexLocker lock(&t.releasersMutex);
    for (auto r = t.releasers.begin(); r != t.releasers.end();) {
        if (all || *r->done) {
            r->thread.join();
            r = t.releasers.erase(r);
        } else {
            ++r;
        }
    }
}

// The host is going away: the library is unloaded, or the process exits.
// No callback is called from now on; every target is taken out of the
// table (under its lock, so no caller looks it up meanwhile), the calls in
// progress on it are waited for, and it is freed with its clients, whose
// threads end. A caller that ends the process from inside an error
// callback has its own call in progress: the targets are then left as they
// are.
void closeAll()
{
    QMap<int, TargetRef> targets;
    {
        Table& t = table();
        QWriteLocker lock(&t.lock);
        t.gone = true;
        targets.swap(t.targets);
    }
    AsynchronousClient::endCallbacks();
    if (AsynchronousClient::inErrorCallback())
        return;
    while (!targets.isEmpty())
        release(targets.take(targets.firstKey()));
    joinReleasers(true);
}

// A client's thread runs on in Qt's code for a moment after the client has
// waited for it (its own end): Qt's core library stays loaded when this
// library is unloaded, so that the thread never meets unmapped code.
void keepQtLoaded()
{
    Dl_info qt;
    if (dladdr(&QThread::staticMetaObject, &qt) != 0 && qt.dli_fname)
        dlopen(qt.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

// Made when the library is loaded, before any object of a program that
// links it, so destroyed after all of them at exit; at unload, before the
// library's code goes.
struct Unload {
    Unload() { keepQtLoaded(); }
    ~Unload() { closeAll(); }
} unload;

}  // namespace

bool add(int cncID, int maxDncCh, const char* ip, int asyncMask)
{
    if (maxDncCh > NCncTarget::MaxDncChannels)
        return false;
    Table& t = table();
    QWriteLocker lock(&t.lock);
    if (t.gone || t.targets.contains(cncID))
        return false;
    auto target = std::make_shared<NCncTarget>();
    target->cncIp = ip ? QByteArray(ip) : QByteArray();
    target->setMaxDncChannel(maxDncCh);
    target->setAsyncMask(asyncMask);
    t.targets.insert(cncID, target);
    return true;
}

bool remove(int cncID)
{
    Table& t = table();
    QWriteLocker lock(&t.lock);
    TargetRef target = t.targets.take(cncID);
    if (!target)
        return false;
    // From an error callback the call it came from, or the worker it runs
    // on, is still in progress on this thread: the target is freed on a
    // thread of its own once that has returned. That thread is joined later,
    // at the latest when the library goes (it is listed before the table is
    // free again, so the library's end finds it).
    if (AsynchronousClient::inErrorCallback()) {
        joinReleasers(false);
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([target = std::move(target), done]() mutable {
            release(std::move(target));
            *done = true;
        });
        QMutexLocker listed(&t.releasersMutex);
        t.releasers.push_back({std::move(thread), std::move(done)});
        return true;
    }
    lock.unlock();
    release(std::move(target));
    return true;
}

TargetRef find(int cncID)
{
    Table& t = table();
    QReadLocker lock(&t.lock);
    return t.gone ? TargetRef() : t.targets.value(cncID);
}

}  // namespace cnctargets
