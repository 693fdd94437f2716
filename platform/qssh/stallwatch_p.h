#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace QSsh {
namespace Internal {

// How long a close or disconnect waits for a worker held up by a server that
// sends nothing before the connection is cut so that it is carried out.
constexpr auto closeWait = std::chrono::seconds(2);

// Ends a worker's wait on a server that no longer answers. libssh waits on
// the server without an end once connected, so a thread of the watch looks,
// while the worker is busy with the server, whether anything moved on the
// connection (bytes came in, or bytes sent were taken). When nothing did for
// the limit (the connection's time-out, or closeWait while a close or
// disconnect is queued) it cuts the connection: the blocked call returns
// failed, and reason() tells why until reset(). Work on this side (a local
// file written or synced, a local folder read) is no wait on the server and
// is marked as such by a LocalWork of its own.
class StallWatch
{
public:
    // moved(): a count that grows with every byte moved on the connection;
    // cut(): shuts the connection's socket down. Both run on the watch's thread.
    StallWatch(std::chrono::seconds limit, std::function<quint64()> moved, std::function<void()> cut);
    ~StallWatch();
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;

    // The worker thread makes this the watch of its own thread (current()).
    void attach();
    static StallWatch* current();

    // Worker thread: busy with requests and jobs, or waiting for them.
    void busy(bool on);
    // Closes and disconnects: the nth was queued (called where it is
    // queued, under the queue's lock), the worker carried out those up to
    // the nth.
    void closeQueued(quint64 n);
    void closesDone(quint64 n);
    bool closePending() const;

    // Why the connection was cut; empty while it was not.
    QString reason() const;
    // Another connection, or none: nothing cut, silence counted from now.
    void reset();

    // Marks work on this side on the worker thread while it lives.
    class LocalWork
    {
    public:
        LocalWork();
        ~LocalWork();
        LocalWork(const LocalWork&) = delete;
        LocalWork& operator=(const LocalWork&) = delete;

    private:
        StallWatch* const m_watch;
    };

private:
    using Clock = std::chrono::steady_clock;

    void run();
    bool watching() const;
    void quietFromNow();

    const std::chrono::seconds m_limit;
    const std::function<quint64()> m_moved;
    const std::function<void()> m_cut;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_busy = false;
    int m_local = 0;  // nested LocalWork
    quint64 m_closesQueued = 0;
    quint64 m_closesDone = 0;
    quint64 m_lastMoved = 0;
    Clock::time_point m_quietSince = Clock::now();
    QString m_reason;
    std::thread m_thread;
};

using LocalWork = StallWatch::LocalWork;

// What has moved on a TCP socket so far: bytes received plus bytes the peer
// took of those sent.
quint64 bytesMoved(int fd);

}  // namespace Internal
}  // namespace QSsh
