#pragma once

// System helpers every benchmark shares: pinning to one CPU of the caller's
// set, and a plain blocking TCP connection for reference clients.

#include <QString>

namespace benchkit {

// Pins this process (and what it forks later) to one CPU of those the caller
// allows (taskset): env CNC_BENCH_CPU when it is among them, else the last
// one. Returns the CPU, or -1.
int pinToOneCpu();
// Back to the CPUs the process had before its first pinToOneCpu.
void unpin();
// Pins this process (and what it forks later) to the last CPU of the
// caller's set other than `cpu`. Returns it, or -1 when the set has no other.
int pinToOtherCpu(int cpu);

// A blocking TCP socket to host:port with Nagle off, or -1.
int connectBlocking(const QString& host, int port);

// How a figure stands against its goal, for the end of its line: "met" or
// "NOT MET", so that a miss is never silent.
const char* verdict(bool met);

}  // namespace benchkit
