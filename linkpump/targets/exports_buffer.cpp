// The remote DNC buffer functions. A handle is looked up in the registry of
// live buffers: an unknown or closed handle behaves like a null one, and a
// call in progress keeps its buffer alive until it returns.

#include "exports.h"
#include "nremotebuffer.h"

#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include <memory>

namespace {

using BufferRef = std::shared_ptr<NRemoteBuffer>;

struct Registry
{
    QMutex mutex;
    QMap<quintptr, BufferRef> buffers;
    // Handles are never reused, so a closed one stays unknown.
    quintptr lastHandle = 0;
};

Registry& registry()
{
    static Registry r;
    return r;
}

BufferRef findBuffer(void* handle)
{
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    return r.buffers.value(quintptr(handle));
}

}  // namespace

LP_EXPORT void* bufOpen(char* ip, int mode, int channel)
{
    const cnctargets::Call call;
    if (!ip || (mode != 0 && mode != 1) || channel < 1 || channel > 99)
        return nullptr;
    auto buffer = std::make_shared<NRemoteBuffer>(QByteArray(ip), mode, channel);
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    const quintptr handle = ++r.lastHandle;
    r.buffers.insert(handle, buffer);
    return reinterpret_cast<void*>(handle);
}

LP_EXPORT bool bufWrite(void* handle, char* text)
{
    const cnctargets::Call call;
    const BufferRef buffer = findBuffer(handle);
    return buffer && buffer->write(QByteArray(text ? text : ""));
}

LP_EXPORT bool bufClear(void* handle)
{
    const cnctargets::Call call;
    const BufferRef buffer = findBuffer(handle);
    return buffer && buffer->clear();
}

// Stops the buffer's thread, waits for it and frees the buffer, whether or
// not the caller runs an event loop.
LP_EXPORT bool bufClose(void* handle)
{
    const cnctargets::Call call;
    BufferRef buffer;
    {
        Registry& r = registry();
        QMutexLocker lock(&r.mutex);
        buffer = r.buffers.take(quintptr(handle));
    }
    if (!buffer)
        return false;
    buffer->stop();
    // Calls in progress hold references of their own.
    while (buffer.use_count() > 1)
        QThread::msleep(1);
    buffer.reset();
    return true;
}

LP_EXPORT int getBufValidCnt(void* handle)
{
    const cnctargets::Call call;
    const BufferRef buffer = findBuffer(handle);
    return buffer ? buffer->validCount() : 0;
}

LP_EXPORT int getBufState(void* handle)
{
    const cnctargets::Call call;
    const BufferRef buffer = findBuffer(handle);
    return buffer ? buffer->state() : NRemoteBuffer::Error;
}

// The text stays valid until the next getBufStateInf call on the same
// thread, also when the buffer is closed meanwhile.
LP_EXPORT char* getBufStateInf(void* handle)
{
    const cnctargets::Call call;
    const BufferRef buffer = findBuffer(handle);
    if (!buffer)
        return nullptr;
    thread_local QByteArray copy;
    copy = buffer->stateInf();
    return copy.data();
}
