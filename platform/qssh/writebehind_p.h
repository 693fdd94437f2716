#pragma once

#include <QtGlobal>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace QSsh {
namespace Internal {

// Syncs a file to disk on a thread of its own while it is still being
// written, so that the sync that must end the write finds little left: the
// disk's share of the time then passes while the data is still arriving.
// The thread starts with the first sync due, so a small file starts none.
class WriteBehind
{
public:
    explicit WriteBehind(int fd) : m_fd(fd) {}
    ~WriteBehind() { finish(); }
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // The file now holds `bytes`: a sync is due once another share of it
    // has come since the last was asked for.
    void wrote(quint64 bytes);
    // Stops the thread once a sync it runs is done; the error of the first
    // sync that failed, else 0. A failed write-back is reported once, so the
    // file's own last sync would not tell of it: the caller must.
    int finish();

private:
    void run();

    const int m_fd;
    quint64 m_asked = 0;  // the file's size when the last sync was asked for
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_due = false;
    bool m_stop = false;
    int m_error = 0;
};

}  // namespace Internal
}  // namespace QSsh
