#include "writebehind_p.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace QSsh {
namespace Internal {

namespace {

// How much new data asks for a sync. Each sync waits for the disk to take
// what came since the last, a few milliseconds at this size.
constexpr quint64 syncShare = 4 << 20;

}  // namespace

void WriteBehind::wrote(quint64 bytes)
{
    if (bytes - m_asked < syncShare)
        return;
    m_asked = bytes;
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        m_due = true;
    }
    // A thread that cannot start leaves the syncing to the end.
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            return;
        }
    }
    m_wake.notify_one();
}

int WriteBehind::finish()
{
    {
        const std::lock_guard<std::mutex> hold(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
    return m_error;
}

void WriteBehind::run()
{
    std::unique_lock<std::mutex> hold(m_mutex);
    for (;;) {
        m_wake.wait(hold, [this] { return m_due || m_stop; });
        // The sync that ends the write does the rest.
        if (m_stop)
            return;
        m_due = false;
        hold.unlock();
        const int error = ::fdatasync(m_fd) == 0 ? 0 : errno;
        hold.lock();
        if (!m_error)
            m_error = error;
    }
}

}  // namespace Internal
}  // namespace QSsh
