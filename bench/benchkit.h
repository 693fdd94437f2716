#pragma once

// What the round-trip benchmarks share: heap allocations and CPU time of this
// process, pinning to one CPU, and a plain C socket ping-pong as the
// reference figure.

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include "benchsys.h"

#include <functional>

namespace benchkit {

// Heap allocations (malloc, calloc, realloc) of this process so far; 0 in
// sanitizer builds, which bring their own allocator.
long allocations();
// Peak resident memory of this process in KiB.
long peakRssKiB();

struct Figure {
    double rate = 0;
    double cpuMicros = 0;
    double allocations = 0;
};

// What one client did in its timed window.
struct Window {
    long trips = 0;
    double seconds = 0;
    double cpu = 0;
    long allocations = 0;

    Figure figure() const;
};

// Starts a timed window: take the counters now, finish() them later.
class Meter
{
public:
    Meter();
    Window finish(long trips) const;

private:
    QElapsedTimer m_clock;
    double m_cpu;
    long m_allocations;
};

// Runs the event loop for a warm-up of warmUpMs, then for `seconds` more;
// the window's trips are what count() grew by meanwhile.
Window runEventLoop(int warmUpMs, int seconds, const std::function<long()>& count);

// Sends `request` and waits for `replySize` bytes, over and over, on a
// blocking socket for `seconds` after a short warm-up.
Figure pingPong(const QString& host, int port, const QByteArray& request, int replySize, int seconds);

void printFigure(const char* name, const Figure& f, const Figure& reference = {}, const char* note = "");

}  // namespace benchkit
