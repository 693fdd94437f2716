#include "ownloopthread.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

namespace {

// Waits for the thread at unload; a thread that does not end in time (a
// transfer blocked in a connection wait) is left to the process's end.
constexpr unsigned long finishWaitMs = 3000;

struct Holder
{
    QMutex mutex;
    QThread* thread = nullptr;
    // The application object is the library's: no caller runs its loop.
    bool ownApplication = false;
    ~Holder()
    {
        if (!thread)
            return;
        thread->quit();
        if (thread->wait(finishWaitMs))
            delete thread;
    }
};

Holder& holder()
{
    static Holder h;
    return h;
}

// Qt delivers no event in any thread while the process has no application
// object: a caller that made none (a plain C or ctypes program) gets one
// here. It never runs its own loop.
void ensureApplication(Holder& h)
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "liblinkpump";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    h.ownApplication = true;
}

}  // namespace

namespace ownloop {

QThread* serving()
{
    QThread* current = QThread::currentThread();
    Holder& h = holder();
    QMutexLocker lock(&h.mutex);
    if (QCoreApplication::instance() && !h.ownApplication && QAbstractEventDispatcher::instance(current))
        return current;
    ensureApplication(h);
    if (!h.thread) {
        h.thread = new QThread;
        h.thread->setObjectName(QStringLiteral("linkpump-loop"));
        h.thread->start();
    }
    return h.thread;
}

}  // namespace ownloop
