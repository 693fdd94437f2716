/*
 * Decides from the kernel's byte counters when a TCP peer has been silent too long, and then calls
 * the cut function. While the worker is busy, run() looks every 100 ms, compares the counters with
 * those of the look before, and either restarts the silence or holds it against the limit in
 * force. The worker's calls change the state that run() reads, under m_mutex. Questions pass
 * through an eventfd: ask() makes it readable, asking() empties it.
 */
#include "stallwatch_p.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace QSsh {
namespace Internal {

namespace {

// How often the watch looks at the connection while the worker is busy.
constexpr auto lookEvery = std::chrono::milliseconds(100);

// Null on a thread that never called attach(); a LocalWork there does nothing.
thread_local StallWatch* currentWatch = nullptr;

}  // namespace

Traffic trafficOf(int fd)
{
    Traffic traffic;
    tcp_info info = {};
    socklen_t size = sizeof info;
    // A kernel with a shorter tcp_info returns a smaller size. Without the received counter the
    // result stays all zero, which heard() takes as no movement.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0
        || size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return traffic;
    traffic.received = info.tcpi_bytes_received;
    traffic.taken = info.tcpi_bytes_acked;
    // Sent and not yet acknowledged, or not yet sent.
    int queued = 0;
    // The queue holds what is unacknowledged or unsent, so 1000 bytes acknowledged and 200 queued
    // make 1200 handed over.
    traffic.handed = traffic.taken + (::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0 ? quint64(queued) : 0);
    return traffic;
}

StallWatch::StallWatch(std::chrono::seconds interval, std::function<Traffic()> traffic, std::function<void()> cut)
    : m_interval(interval), m_traffic(std::move(traffic)), m_cut(std::move(cut))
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
    // Joined before stopAsking(), so that ask() cannot write to a closed descriptor.
    m_thread.join();
    stopAsking();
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
        // Time spent idle must not count as the server's silence.
        quietFromNow();
    }
    m_wake.notify_one();
}

int StallWatch::startAsking()
{
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const std::lock_guard<std::mutex> hold(m_mutex);
    m_questions = fd;
    quietFromNow();
    return fd;
}

void StallWatch::stopAsking()
{
    int fd = -1;
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        // Taken out under the lock that ask() runs under. A second call finds -1 and closes
        // nothing.
        std::swap(fd, m_questions);
        quietFromNow();
    }
    if (fd >= 0)
        ::close(fd);
}

void StallWatch::asking()
{
    std::uint64_t due = 0;
    // Only the worker changes the descriptor.
    [[maybe_unused]] const ssize_t taken = ::read(m_questions, &due, sizeof due);
    const Traffic now = m_traffic();
    const std::lock_guard<std::mutex> hold(m_mutex);
    // Noted before the question itself is sent, so its bytes lie beyond this mark.
    m_askedAt = now.handed;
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
    // Only the outermost LocalWork restarts the silence; an inner one leaves the watch paused.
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
    m_asked = 0;
    m_askedAt.reset();
}

bool StallWatch::heard(const Traffic& now) const
{
    if (now.received != m_last.received)
        return true;
    // Asked at 1200 handed over with 1000 taken, a rise to 1200 still counts. From then on
    // m_last.taken has reached the mark, and a rise to 1260 is only the question being
    // acknowledged.
    return now.taken != m_last.taken && (!m_askedAt || m_last.taken < *m_askedAt);
}

void StallWatch::ask()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_questions, &one, sizeof one);
}

void StallWatch::cut(std::chrono::seconds after)
{
    m_reason = QStringLiteral("The server did not answer within %1 s").arg(after.count());
    // Runs with m_mutex held, so m_cut must not call a method that locks it. The reason set above
    // makes watching() false until reset().
    m_cut();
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
        const Traffic now = m_traffic();
        const bool moved = heard(now);
        m_last = now;
        if (moved) {
            quietFromNow();
            continue;
        }
        const auto quiet = Clock::now() - m_quietSince;
        if (m_closesQueued != m_closesDone) {
            // The shorter one wins: an interval of 30 s gives 2 s here, one of 1 s stays 1 s.
            const std::chrono::seconds limit = std::min<std::chrono::seconds>(m_interval, closeWait);
            if (quiet >= limit)
                cut(limit);
            continue;
        }
        if (m_questions < 0) {
            if (quiet >= m_interval)
                cut(m_interval);
            continue;
        }
        // With an interval of 10 s, questions fall due after 10, 20 and 30 s of silence and the
        // cut comes at 40 s.
        if (quiet >= m_interval * (aliveCountMax + 1)) {
            cut(m_interval * (aliveCountMax + 1));
        } else if (m_asked < aliveCountMax && quiet >= m_interval * (m_asked + 1)) {
            ++m_asked;
            ask();
        }
    }
}

}  // namespace Internal
}  // namespace QSsh
