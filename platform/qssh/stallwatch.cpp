#include "stallwatch_p.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>

namespace QSsh {
namespace Internal {

namespace {

// How often the watch looks at the connection while the worker is busy.
constexpr auto lookEvery = std::chrono::milliseconds(100);

thread_local StallWatch* currentWatch = nullptr;

}  // namespace

quint64 bytesMoved(int fd)
{
    tcp_info info = {};
    socklen_t size = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0
        || size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return 0;
    return info.tcpi_bytes_received + info.tcpi_bytes_acked;
}

StallWatch::StallWatch(std::chrono::seconds limit, std::function<quint64()> moved, std::function<void()> cut)
    : m_limit(limit), m_moved(std::move(moved)), m_cut(std::move(cut))
{
    m_thread = std::thread([this] { run(); });
}

StallWatch::~StallWatch()
{
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void StallWatch::attach()
{
    currentWatch = this;
}

StallWatch* StallWatch::current()
{
    return currentWatch;
}

void StallWatch::busy(bool on)
{
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        m_busy = on;
        quietFromNow();
    }
    m_wake.notify_one();
}

void StallWatch::closeQueued(quint64 n)
{
    const std::lock_guard<std::mutex> hold(m_mutex);
    m_closesQueued = n;
}

void StallWatch::closesDone(quint64 n)
{
    const std::lock_guard<std::mutex> hold(m_mutex);
    m_closesDone = n;
}

bool StallWatch::closePending() const
{
    const std::lock_guard<std::mutex> hold(m_mutex);
    return m_closesQueued != m_closesDone;
}

QString StallWatch::reason() const
{
    const std::lock_guard<std::mutex> hold(m_mutex);
    return m_reason;
}

void StallWatch::reset()
{
    const std::lock_guard<std::mutex> hold(m_mutex);
    m_reason.clear();
    quietFromNow();
}

StallWatch::LocalWork::LocalWork() : m_watch(current())
{
    if (!m_watch)
        return;
    const std::lock_guard<std::mutex> hold(m_watch->m_mutex);
    ++m_watch->m_local;
}

StallWatch::LocalWork::~LocalWork()
{
    if (!m_watch)
        return;
    const std::lock_guard<std::mutex> hold(m_watch->m_mutex);
    if (--m_watch->m_local == 0)
        m_watch->quietFromNow();
}

bool StallWatch::watching() const
{
    return m_busy && m_local == 0 && m_reason.isEmpty();
}

void StallWatch::quietFromNow()
{
    m_quietSince = Clock::now();
}

void StallWatch::run()
{
    std::unique_lock<std::mutex> hold(m_mutex);
    while (!m_stop) {
        if (!m_busy) {
            m_wake.wait(hold);
            continue;
        }
        // Local work and a cut end without a wake-up: looked at each moment.
        m_wake.wait_for(hold, lookEvery);
        if (m_stop || !watching())
            continue;
        const quint64 moved = m_moved();
        const auto now = Clock::now();
        if (moved != m_lastMoved) {
            m_lastMoved = moved;
            m_quietSince = now;
            continue;
        }
        const std::chrono::seconds limit =
            m_closesQueued != m_closesDone ? std::min<std::chrono::seconds>(m_limit, closeWait) : m_limit;
        if (now - m_quietSince < limit)
            continue;
        m_reason = QStringLiteral("The server did not answer within %1 s").arg(limit.count());
        m_cut();
    }
}

}  // namespace Internal
}  // namespace QSsh
