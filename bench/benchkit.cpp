#include "benchkit.h"

#include "cpuclock.h"

#include <QEventLoop>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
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

namespace {
// The CPUs the caller allowed (taskset), as found by the first pinToOneCpu.
cpu_set_t callerCpus;
bool callerCpusKnown = false;
}  // namespace

int pinToOneCpu()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return -1;
    if (!callerCpusKnown) {
        callerCpus = allowed;
        callerCpusKnown = true;
    }
    int cpu = -1;
    const QByteArray chosen = qgetenv("CNC_BENCH_CPU");
    if (!chosen.isEmpty()) {
        cpu = chosen.toInt();
    } else {
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (CPU_ISSET(c, &allowed))
                cpu = c;
        }
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return cpu >= 0 && sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
}

void unpin()
{
    // Back to the caller's CPU set, not every CPU of the machine.
    if (callerCpusKnown)
        sched_setaffinity(0, sizeof callerCpus, &callerCpus);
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
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, qPrintable(host), &address.sin_addr);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The system call itself: a library that exports its own `connect`
    // (the console links some) would take a plain call.
    if (syscall(SYS_connect, fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return {};
    }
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
