#pragma once

// What the round-trip benchmarks share: heap allocations and CPU time of this
// process, pinning to one CPU, and a plain C socket ping-pong as the
// reference figure.

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include "benchsys.h"

#include <functional>
#include <vector>

namespace benchkit {

// Heap allocations (malloc, calloc, realloc) of this process so far, the
// system and Qt libraries' included; 0 in sanitizer builds, which bring their
// own allocator.
long allocations();
// Whether allocations() sees the libraries' allocations: a QTcpSocket round
// trip on loopback allocates in Qt, so it must count some. Says loudly on
// stderr why not; a benchmark that reports allocations ends with a failure
// then, instead of printing figures of 0. Needs a Q(Core)Application.
bool allocationCounterWorks();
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

// Runs the event loop for ms; the window's trips are what count() grew by
// meanwhile.
Window runEventLoop(int ms, const std::function<long()>& count);

// Sends `request` and waits for `replySize` bytes, over and over, on the
// connected blocking socket fd for ms. An empty window when the peer fails.
Window pingPong(int fd, const QByteArray& request, int replySize, int ms);

// The middle value; 0 for none.
double median(std::vector<double> values);
// Each field's median over the figures.
Figure medians(const std::vector<Figure>& figures);

void printFigure(const char* name, const Figure& f, const Figure& reference = {}, const char* note = "");

}  // namespace benchkit
