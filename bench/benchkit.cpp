/*
 * Counts the process's heap allocations by putting its own malloc, calloc and realloc before the C
 * library's, and turns timed runs into per-trip figures. A Meter notes the clock, CPU time and
 * allocation count when constructed; finish() takes the differences as a Window, and figure()
 * divides them by the trips. runEventLoop and pingPong each measure one such window, for
 * event-driven clients and for a plain socket. The counter is shared by all threads, so whatever
 * else the process does during a window is counted too.
 */
#include "benchkit.h"

#include "cpuclock.h"

#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

// Sanitizer builds keep their own allocator: gcc says so by
// __SANITIZE_ADDRESS__, clang only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define BENCHKIT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Asked in an #if of its own, since a preprocessor without __has_feature could not parse it in one
// condition with the defined() test.
#define BENCHKIT_SANITIZED 1
#endif
#endif

// Every heap allocation of the process is counted (not in sanitizer builds).
// The counting functions are exported: under the build's hidden visibility
// they would replace the C library's only within this program's own code,
// while Qt and the C++ library call the C library's and count nothing.
#if !defined(BENCHKIT_SANITIZED)
namespace {
// Initialized at compile time, so allocations made before any constructor has run are counted
// correctly. Relaxed order is enough: it is a bare total that guards no other data.
std::atomic<long> g_allocations{0};
}
extern "C" {
// glibc's own entry points. Calling malloc by its usual name from the functions below would call
// them again without end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
// The memory still comes from the C library, so its free() fits and needs no replacement.
__attribute__((visibility("default"))) void* malloc(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
__attribute__((visibility("default"))) void* calloc(size_t count, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
// Counts one per call, also when the block is resized in place.
__attribute__((visibility("default"))) void* realloc(void* old, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(old, size);
}
}
#endif

namespace benchkit {

namespace {
// Far more than a loopback round trip takes, even on a loaded machine.
constexpr int kCheckLimitMs = 5000;
}  // namespace

long allocations()
{
#if !defined(BENCHKIT_SANITIZED)
    return g_allocations.load(std::memory_order_relaxed);
#else
    return 0;
#endif
}

bool allocationCounterWorks()
{
    // Taken before the server exists, so its setup is counted along with the round trip.
    const long before = allocations();
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost)) {
        std::fprintf(stderr, "benchkit: the allocation counter's check cannot listen on loopback: %s\n",
                     qPrintable(server.errorString()));
        return false;
    }
    QTcpSocket client;
    QEventLoop loop;
    // The echo side lives in this same thread; the one event loop below serves both ends.
    QObject::connect(&server, &QTcpServer::newConnection, [&server] {
        QTcpSocket* peer = server.nextPendingConnection();
        QObject::connect(peer, &QIODevice::readyRead, [peer] { peer->write(peer->readAll()); });
    });
    const QByteArray ping("ping");
    QByteArray echo;
    QObject::connect(&client, &QIODevice::readyRead, [&] {
        // TCP may deliver the echo in pieces, so they are collected until all four bytes are
        // there.
        echo += client.readAll();
        if (echo.size() >= ping.size())
            loop.quit();
    });
    // Ends the wait when no echo comes; the comparison after the loop then reports it.
    QTimer::singleShot(kCheckLimitMs, &loop, &QEventLoop::quit);
    client.connectToHost(server.serverAddress(), server.serverPort());
    // The connection is not up yet; QTcpSocket keeps the bytes and sends them once it is.
    client.write(ping);
    loop.exec();
    const long counted = allocations() - before;
    // Checked before the count, so that a failed link is not reported as a broken counter.
    if (echo != ping) {
        std::fprintf(stderr, "benchkit: the allocation counter's check got no echo over loopback\n");
        return false;
    }
    if (counted > 0)
        return true;
    std::fprintf(stderr,
                 "\n*** ALLOCATION COUNTER BROKEN: a QTcpSocket round trip counted 0 heap allocations.\n"
                 "*** Qt's allocations do not reach the counting malloc (not exported from the program,\n"
                 "*** or a sanitizer build): every allocation figure would read 0.\n\n");
    return false;
}

long peakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives this in KiB. It is the peak since the process began and never falls.
    return usage.ru_maxrss;
}

Figure Window::figure() const
{
    Figure f;
    // 50,000 trips in 2 s with 1.5 s CPU and 100,000 allocations give 25,000 per second, 30 us and
    // 2 allocations each. Without trips or time all fields stay 0.
    if (trips > 0 && seconds > 0) {
        f.rate = trips / seconds;
        f.cpuMicros = cpu * 1e6 / trips;
        f.allocations = double(allocations) / trips;
    }
    return f;
}

Meter::Meter() : m_cpu(::cpuSeconds()), m_allocations(allocations())
{
    m_clock.start();
}

// Only reads the counters, so the meter runs on and can be asked again for a longer window.
Window Meter::finish(long trips) const
{
    Window w;
    w.trips = trips;
    w.seconds = m_clock.nsecsElapsed() / 1e9;
    w.cpu = ::cpuSeconds() - m_cpu;
    w.allocations = allocations() - m_allocations;
    return w;
}

Window runEventLoop(int ms, const std::function<long()>& count)
{
    QEventLoop loop;
    // The first count() is outside the window, the last one inside it: it runs before finish()
    // reads the clock.
    const long before = count();
    const Meter meter;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return meter.finish(count() - before);
}

Window pingPong(int fd, const QByteArray& request, int replySize, int ms)
{
    const Meter meter;
    QElapsedTimer clock;
    clock.start();
    long trips = 0;
    char reply[1024];
    // The limit is looked at only between trips, so the last one may end after ms; finish()
    // divides by the time really taken.
    while (clock.elapsed() < ms) {
        if (send(fd, request.constData(), size_t(request.size()), 0) != request.size())
            return {};
        // A reply may arrive in several pieces. Only their length matters, so each may overwrite
        // the one before.
        for (int got = 0; got < replySize;) {
            const ssize_t n = recv(fd, reply, sizeof reply, 0);
            if (n <= 0)
                return {};
            got += int(n);
        }
        ++trips;
    }
    return meter.finish(trips);
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // With an even number of values this is the upper of the two middle ones: 1, 2, 3, 4 gives 3.
    return values.at(values.size() / 2);
}

Figure medians(const std::vector<Figure>& figures)
{
    // Each field is sorted by itself, so the result may combine values from different runs.
    const auto middle = [&figures](double Figure::*field) {
        std::vector<double> values;
        for (const Figure& f : figures)
            values.push_back(f.*field);
        return median(values);
    };
    return {middle(&Figure::rate), middle(&Figure::cpuMicros), middle(&Figure::allocations)};
}

void printFigure(const char* name, const Figure& f, const Figure& reference, const char* note)
{
    std::printf("  %-34s %8.0f /s  %7.2f us CPU  %6.1f allocs  per round trip", name, f.rate, f.cpuMicros,
                f.allocations);
    // The default reference has rate 0 and prints no comparison; 15,000 against 20,000 prints 75
    // %.
    if (reference.rate > 0)
        std::printf("  (%3.0f %% of %s)", 100.0 * f.rate / reference.rate, note);
    std::printf("\n");
}

}  // namespace benchkit
