#pragma once

// A minimal controller peer for round-trip benchmarks: a child process that
// answers, on one TCP connection at a time, the console's channel read 'F'
// and the Modbus read of holding registers (0x03), both in TCP framing. Any
// other request gets its one-byte error reply. It does no work beyond
// framing, so a client's rate against it shows the client's own cost.

#include <sys/types.h>

#include <cstdint>

namespace fastpeer {

// The value the peer sends for an address: the address itself plus the
// reply's offset, the number of replies sent before it on the connection from
// a moving peer, else 0.
inline int32_t value(int32_t address, uint32_t offset)
{
    return int32_t(uint32_t(address) + offset);
}

// Listens on host:port and forks the peer; the child inherits the caller's
// CPU affinity. With a reply interval, replies go out no closer together than
// that, as from a controller answering on its own tick. Each value read is
// value() of its address, the offset counting replies when `moving`. Returns
// the child's pid, or -1.
pid_t start(const char* host, int port, int replyIntervalUs = 0, bool moving = false);
// Ends the peer started by start().
void stop(pid_t pid);

}  // namespace fastpeer
