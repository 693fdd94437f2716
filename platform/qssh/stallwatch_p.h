#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace QSsh {
namespace Internal {

// How long a close or disconnect waits for a worker held up by a server that
// sends nothing before the connection is cut so that it is carried out.
constexpr auto closeWait = std::chrono::seconds(2);
// How many times a connected server that sends nothing is asked in a row,
// one interval apart, before it is given up.
constexpr int aliveCountMax = 3;

// What has moved on a TCP connection so far.
struct Traffic
{
    quint64 received = 0;  // bytes that came from the peer
    quint64 taken = 0;     // bytes sent that the peer acknowledged
    quint64 handed = 0;    // bytes given to the connection to send
};

// Ends a worker's wait on a server that no longer answers. libssh waits on
// the server without an end once connected, so a thread of the watch looks,
// while the worker is busy with the server, at what moves on the connection.
// A byte that comes from the server, or one of ours that it takes, shows it
// at work. While the handshake runs, silence for the interval (the
// connection's time-out) ends it. Once connected, after each interval of
// silence the server is asked whether it is alive: the descriptor that
// startAsking() gave becomes readable, and the worker, which polls it with
// the connection while it waits, asks (a keep-alive request that wants a
// reply: an SSH server answers it while its file service is busy) and calls
// asking() first. Only bytes that come in, or bytes of ours handed over
// before the question and taken, count then: a stopped server's kernel
// still takes the question.
// After aliveCountMax intervals without an answer, or closeWait while a
// close or disconnect is queued (nothing is asked then), the connection is
// cut: the blocked call returns failed, and reason() tells why until
// reset(). Work on this side (a local file written or synced, a local
// folder read or cleaned) is no wait on the server and is marked as such by
// a LocalWork of its own.
class StallWatch
{
public:
    // traffic(): what has moved on the connection; cut(): shuts its socket
    // down. Both run on the watch's thread, traffic() also in asking().
    StallWatch(std::chrono::seconds interval, std::function<Traffic()> traffic, std::function<void()> cut);
    ~StallWatch();
    StallWatch(const StallWatch&) = delete;
    StallWatch& operator=(const StallWatch&) = delete;

    // The worker thread makes this the watch of its own thread (current()).
    void attach();
    static StallWatch* current();

    // Worker thread: busy with requests and jobs, or waiting for them.
    void busy(bool on);
    // Worker thread, once connected: the server can be asked whether it is
    // alive. Returns a descriptor, readable while a question is due, to be
    // polled with the connection; -1 where none can be had (silence for the
    // interval then ends the connection, as in the handshake).
    int startAsking();
    // Worker thread: no more questions; the descriptor, taken out of every
    // poll first, is closed.
    void stopAsking();
    // Worker thread, right before it asks the server: the question is no
    // longer due.
    void asking();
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
    // Whether traffic since the last look shows the server at work.
    bool heard(const Traffic& now) const;
    void ask();
    void cut(std::chrono::seconds after);

    const std::chrono::seconds m_interval;
    const std::function<Traffic()> m_traffic;
    const std::function<void()> m_cut;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_busy = false;
    int m_questions = -1;  // readable while a question is due; -1: none asked
    int m_local = 0;  // nested LocalWork
    quint64 m_closesQueued = 0;
    quint64 m_closesDone = 0;
    Traffic m_last;
    Clock::time_point m_quietSince = Clock::now();
    int m_asked = 0;  // questions due in this silence
    // What had been handed to the connection when the server was last
    // asked in this silence: taking more is the kernel's doing.
    std::optional<quint64> m_askedAt;
    QString m_reason;
    std::thread m_thread;
};

using LocalWork = StallWatch::LocalWork;

// What has moved on a TCP socket so far.
Traffic trafficOf(int fd);

}  // namespace Internal
}  // namespace QSsh
