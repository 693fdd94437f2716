#pragma once

#include <QString>

namespace testenv {

// A TCP port that never completes a connection: it listens with a backlog
// of zero and one connection of its own fills the queue, so the SYN of any
// further connect is dropped and that connect waits, as against a silent
// host. Closed on destruction.
class SilentPort
{
public:
    SilentPort() = default;
    ~SilentPort();
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;

    bool open(const QString& host, quint16 port);

private:
    int m_listener = -1;
    int m_filler = -1;
};

}  // namespace testenv
