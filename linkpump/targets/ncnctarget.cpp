#include "ncnctarget.h"

#include "commlog.h"

#include <QDeadlineTimer>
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

void NCncTarget::endRoomWaits()
{
    mainClient.endRoomWaits();
    prgNameClient.endRoomWaits();
    for (AsynchronousClient* client : dncChClients)
        client->endRoomWaits();
}

bool NCncTarget::disconnect()
{
    // A text waiting for room would hold a client's disconnect for ever.
    endRoomWaits();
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

// How long the library's end waits for the calls in progress, which it told
// to stop, before it leaves them and their targets to the process.
constexpr int CallsEndWaitMs = 3000;

// Waits for the calls in progress on a target, which hold references of
// their own, then frees it; false (the target kept) when they have not all
// returned by `until`.
bool release(TargetRef& target, const QDeadlineTimer& until = QDeadlineTimer(QDeadlineTimer::Forever))
{
    while (target.use_count() > 1) {
        if (until.hasExpired())
            return false;
        QThread::msleep(1);
    }
    target.reset();
    return true;
}

// A thread that frees a target removed from inside an error callback.
struct Releaser {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
};

struct Table {
    // The library is being unloaded, or the process is exiting: every export
    // answers as for an absent id. Ahead of the lock: Qt's lockers test the
    // lock's address for null, and with the lock at the table's start gcc
    // takes that for a null table, whose later members it then warns are
    // written out of bounds.
    std::atomic<bool> gone{false};
    QReadWriteLock lock;
    QMap<int, TargetRef> targets;
    QMutex releasersMutex;
    std::list<Releaser> releasers;
    // Targets whose calls did not return at the library's end: never freed.
    QList<TargetRef> left;
    // Exported functions' calls in progress that began before the end.
    std::atomic<int> calls{0};
};

// Made on first use and never freed: a host's object destroyed after the
// library's own at exit may still call an export, which then finds the
// table and answers from it.
Table& table()
{
    static Table* const t = new Table;
    return *t;
}

// Joins the releasers that have ended; with `until`, first waits up to then
// for the others, and leaves those still running to the process.
void joinReleasers(const QDeadlineTimer* until)
{
    Table& t = table();
    QMutexLocker lock(&t.releasersMutex);
    for (auto r = t.releasers.begin(); r != t.releasers.end();) {
        while (until && !*r->done && !until->hasExpired())
            QThread::msleep(1);
        if (*r->done)
            r->thread.join();
        else if (until)
            r->thread.detach();
        else {
            ++r;
            continue;
        }
        r = t.releasers.erase(r);
    }
}

// The host is going away: the library is unloaded, or the process exits.
// No callback is called from now on, and every call waiting (for room, a
// reply, a connection) is told to give up; every target is taken out of the
// table (under its lock, so no caller looks it up meanwhile), the calls in
// progress on it are waited for, a few seconds at most, and it is freed
// with its clients, whose threads end. A target whose calls have not
// returned by then is left as it is. A caller that ends the process from
// inside an error callback has its own call in progress (on the thread of
// the client it may be): the targets are then left in the table, unused.
void closeAll()
{
    const bool inCallback = AsynchronousClient::inErrorCallback();
    QMap<int, TargetRef> targets;
    Table& t = table();
    {
        QWriteLocker lock(&t.lock);
        t.gone = true;
        if (!inCallback)
            targets.swap(t.targets);
    }
    AsynchronousClient::endCallbacks();
    AsynchronousClient::abandonCalls();
    if (inCallback)
        return;
    const QDeadlineTimer until(CallsEndWaitMs);
    while (!targets.isEmpty()) {
        TargetRef target = targets.take(targets.firstKey());
        if (!release(target, until)) {
            QWriteLocker lock(&t.lock);
            t.left.append(std::move(target));
        }
    }
    joinReleasers(&until);
    while (t.calls > 0 && !until.hasExpired())
        QThread::msleep(1);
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
    ~Unload()
    {
        closeAll();
        // Qt stays loaded: its message handler must not point here.
        commlog::withdraw();
    }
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
    // Its calls in progress return, and it is freed, without waiting for
    // room in the controller's memory.
    target->endRoomWaits();
    // From an error callback the call it came from, or the worker it runs
    // on, is still in progress on this thread: the target is freed on a
    // thread of its own once that has returned. That thread is joined later,
    // at the latest when the library goes (it is listed before the table is
    // free again, so the library's end finds it).
    if (AsynchronousClient::inErrorCallback()) {
        joinReleasers(nullptr);
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread thread([target = std::move(target), done]() mutable {
            release(target);
            *done = true;
        });
        QMutexLocker listed(&t.releasersMutex);
        t.releasers.push_back({std::move(thread), std::move(done)});
        return true;
    }
    lock.unlock();
    release(target);
    return true;
}

Call::Call() : m_counted(!table().gone)
{
    if (m_counted)
        ++table().calls;
}

Call::~Call()
{
    if (m_counted)
        --table().calls;
}

TargetRef find(int cncID)
{
    Table& t = table();
    QReadLocker lock(&t.lock);
    return t.gone ? TargetRef() : t.targets.value(cncID);
}

}  // namespace cnctargets
