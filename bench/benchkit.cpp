#include "benchkit.h"

#include "cpuclock.h"

#include <QEventLoop>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

// Every heap allocation of the process is counted (not in sanitizer builds).
#if !defined(__SANITIZE_ADDRESS__)
namespace {
std::atomic<long> g_allocations{0};
}
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* malloc(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* old, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(old, size);
}
}
#endif

namespace benchkit {

namespace {
constexpr int kWarmUpMs = 300;
}

long allocations()
{
#if !defined(__SANITIZE_ADDRESS__)
    return g_allocations.load(std::memory_order_relaxed);
#else
    return 0;
#endif
}

long peakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

Figure Window::figure() const
{
    Figure f;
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

Window Meter::finish(long trips) const
{
    Window w;
    w.trips = trips;
    w.seconds = m_clock.nsecsElapsed() / 1e9;
    w.cpu = ::cpuSeconds() - m_cpu;
    w.allocations = allocations() - m_allocations;
    return w;
}

Window runEventLoop(int warmUpMs, int seconds, const std::function<long()>& count)
{
    Window w;
    QEventLoop loop;
    QTimer::singleShot(warmUpMs, &loop, [&] {
        const long before = count();
        const Meter meter;
        QTimer::singleShot(seconds * 1000, &loop, [&, before, meter] {
            w = meter.finish(count() - before);
            loop.quit();
        });
    });
    loop.exec();
    return w;
}

Figure pingPong(const QString& host, int port, const QByteArray& request, int replySize, int seconds)
{
    const int fd = connectBlocking(host, port);
    if (fd < 0)
        return {};
    const auto trip = [&] {
        if (send(fd, request.constData(), size_t(request.size()), 0) != request.size())
            return false;
        char reply[1024];
        for (int got = 0; got < replySize;) {
            const ssize_t n = recv(fd, reply, sizeof reply, 0);
            if (n <= 0)
                return false;
            got += int(n);
        }
        return true;
    };
    QElapsedTimer clock;
    clock.start();
    bool ok = true;
    while (ok && clock.elapsed() < kWarmUpMs)
        ok = trip();
    const Meter meter;
    long trips = 0;
    clock.restart();
    while (ok && clock.elapsed() < seconds * 1000) {
        ok = trip();
        trips += ok ? 1 : 0;
    }
    const Window w = meter.finish(trips);
    close(fd);
    return ok ? w.figure() : Figure();
}

void printFigure(const char* name, const Figure& f, const Figure& reference, const char* note)
{
    std::printf("  %-34s %8.0f /s  %7.2f us CPU  %6.1f allocs  per round trip", name, f.rate, f.cpuMicros,
                f.allocations);
    if (reference.rate > 0)
        std::printf("  (%3.0f %% of %s)", 100.0 * f.rate / reference.rate, note);
    std::printf("\n");
}

}  // namespace benchkit
