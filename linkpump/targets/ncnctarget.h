#pragma once

// A controller target: the links the library keeps open to one controller
// (a main client, a program-name client and one client per DNC channel),
// and the process-wide table of targets by controller id.
//
// The table is guarded by a read-write lock. A call looks its target up and
// keeps it alive for its own duration; removeTargetCnc takes the target out
// of the table, tells its calls waiting for room in the controller's memory
// to give up, waits for the calls in progress on it and then frees it, so a
// call on a removed id finds no target, never freed memory. From an error
// callback the freeing waits on a thread of its own. A disconnect tells the
// target's waits for room to give up the same way (until it connects
// again); other targets' calls wait on.
//
// The table and its lock are never freed. When the library is unloaded, or
// the process exits (after every object of a program that links the
// library), every call still waiting (for room in the controller's memory,
// a reply, a connection, a client's lock) is told to give up, every target
// is taken out and freed the same way once its calls have returned (a few
// seconds at most: a target whose calls have not is left to the process),
// and from then on every export answers as for an absent id; no thread of
// the library outlives the unload. An exit from inside an error callback
// leaves the targets as they are. Qt's message handler is then put back as
// it was before the library's own was installed.

#include "asynchronousclient.h"

#include <QByteArray>
#include <QList>
#include <QMutex>

#include <cstdint>
#include <memory>

class NCncTarget
{
public:
    // Channels are numbered 1 to 99 on the wire.
    static constexpr int MaxDncChannels = 99;

    NCncTarget();
    ~NCncTarget();
    NCncTarget(const NCncTarget&) = delete;
    NCncTarget& operator=(const NCncTarget&) = delete;

    void setMaxDncChannel(int maxDncCh);
    int setAsyncMask(int asyncMask);
    bool connect();
    bool disconnect();
    // Every client's calls waiting for room give up (AsynchronousClient::endRoomWaits).
    void endRoomWaits();
    void setErrCallbackFunc(ErrCallbackFunc func);

    // The client of DNC channel `channel` (1 to dncChCount), or null.
    AsynchronousClient* channelClient(int32_t channel);
    // The running program's name from the program-name client; the text
    // stays valid until the next call on this target. An unchanged name comes
    // back in the same text, and the last few names are kept, so a caller on
    // another thread still reading an earlier answer is not left with a
    // freed text.
    char* runningProgram(char channel);

    AsynchronousClient mainClient;
    AsynchronousClient prgNameClient;
    QList<AsynchronousClient*> dncChClients;
    int32_t dncChCount = 1;
    QByteArray cncIp;

private:
    static constexpr int kKeptProgramNames = 8;
    QMutex m_runningProgramMutex;
    QList<QByteArray> m_runningPrograms;
};

namespace cnctargets {

using TargetRef = std::shared_ptr<NCncTarget>;

// False when the id is present already or maxDncCh is above MaxDncChannels.
bool add(int cncID, int maxDncCh, const char* ip, int asyncMask);
// False when the id is absent; otherwise tells the target's calls waiting
// for room to give up, waits for the calls in progress on it, then frees
// it. Called from an error callback it returns at once: the id is free
// then, and the target is freed once the callback and the calls in progress
// have returned.
bool remove(int cncID);
// The target of an id, kept alive while the reference lives; null when absent.
TargetRef find(int cncID);

// An exported function's call while it runs, declared first in each: the
// library's end waits (a few seconds at most) until no call that began
// before it is left in the library's code, its debug line written after its
// target was let go included. A later call finds no target.
class Call
{
public:
    Call();
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

private:
    bool m_counted;
};

}  // namespace cnctargets
