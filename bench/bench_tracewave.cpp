// Samples per second the oscilloscope window takes in and plots from a fast
// stream: a small in-process peer answers every sample fetch at once with 40
// samples. Beside it: the rate the sampling design asks for (4 probes, 40
// samples each per 10 ms tick = 16,000 samples/s; the goal is to take it all
// in) and, as a reference in the same run, the samples/s a bare socket client
// fetches from the same peer.
//
// After a warm-up the window traces in windows of its own (start, trace,
// stop) that take turns with the bare socket's; medians are reported. After
// each window the plotted samples are checked against those the peer sent:
// every probe's graph holds its samples 0, 1, 2, ... in order, scaled as the
// window scales them, each at its own key. A wrong plot ends the benchmark
// with exit code 1 and the first wrong sample.
//
// The window and its peer threads share one CPU: CNC_BENCH_CPU when it is one
// the process may use, else the last of the CPUs it was given (taskset).
//
//   bench_tracewave [seconds per figure, default 3]
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.

#include "benchsys.h"
#include "cpuclock.h"
#include "programdir.h"
#include "scopemath.h"
#include "touchinformationform.h"
#include "tracewave.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <qcustomplot.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr int kBlock = 40;
constexpr int kProbes = Tracewave::kProbes;
constexpr double kAskedRate = kProbes * kBlock / 0.010;
// All of it, less a tick the precise timer may now and then come late for.
constexpr double kGoal = 0.99;
// Each turn of the window and of the bare socket.
constexpr int kWindowMs = 1000;
constexpr int kWarmUpMs = 500;
constexpr double kKeyTolerance = 1e-6;

// Sample n of a probe as the peer sends it.
int32_t peerSample(int probe, long n)
{
    return int32_t(1000 * std::sin(n * 0.01 + probe));
}

bool readAll(int fd, uint8_t* p, size_t n)
{
    while (n > 0) {
        const ssize_t got = ::read(fd, p, n);
        if (got <= 0)
            return false;
        p += got;
        n -= size_t(got);
    }
    return true;
}

int32_t le32(const uint8_t* p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// Answers TCP frames: 'i' 3 with the probe's next 40 samples, 'i' 1 and 'i' 2
// with state 1 ('i' 2 with 1 starts every probe again at sample 0), anything
// else with the error reply (code | 0x80). Each connection is served on a
// thread of its own, with samples of its own: the window keeps its link while
// the bare socket fetches.
class FastPeer
{
public:
    FastPeer()
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        port = ntohs(addr.sin_port);
        ::listen(listener, 4);
        acceptor = std::thread([this] { run(); });
    }
    ~FastPeer()
    {
        stopping = true;
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        acceptor.join();
        for (int fd : connections)
            ::shutdown(fd, SHUT_RDWR);
        for (std::thread& t : servers)
            t.join();
        for (int fd : connections)
            ::close(fd);
    }
    int port = 0;

private:
    void run()
    {
        while (!stopping) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0)
                return;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            connections.push_back(fd);
            servers.emplace_back([fd] { serve(fd); });
        }
    }
    static void serve(int fd)
    {
        uint8_t header[7];
        std::vector<uint8_t> body, reply;
        long next[kProbes] = {};
        while (readAll(fd, header, 7)) {
            const int length = header[4] | (header[5] << 8);
            body.resize(size_t(std::max(0, length - 1)));
            if (!readAll(fd, body.data(), body.size()) || body.empty())
                return;
            reply.assign(header, header + 7);
            const bool scope = body[0] == 0x69 && body.size() >= 6;
            if (scope && body[1] == 3) {
                const int32_t probe = le32(&body[2]);
                const uint8_t head[] = {0x69, 3, 1, kBlock};
                reply.insert(reply.end(), head, head + 4);
                long& n = next[probe >= 0 && probe < kProbes ? probe : 0];
                for (int i = 0; i < kBlock; ++i, ++n) {
                    const int32_t v = peerSample(probe, n);
                    const uint8_t b[] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
                    reply.insert(reply.end(), b, b + 4);
                }
            } else if (scope) {
                if (body[1] == 2 && le32(&body[2]) != 0)
                    std::fill(next, next + kProbes, 0);
                const uint8_t r[] = {0x69, body[1], 1};
                reply.insert(reply.end(), r, r + 3);
            } else {
                reply.push_back(uint8_t(body[0] | 0x80));
            }
            const int out = int(reply.size()) - 6;
            reply[4] = uint8_t(out & 0xFF);
            reply[5] = uint8_t(out >> 8);
            if (::write(fd, reply.data(), reply.size()) != ssize_t(reply.size()))
                return;
        }
    }
    int listener = -1;
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    std::vector<int> connections;  // touched by the acceptor only until it is joined
    std::vector<std::thread> servers;
};

struct Figure {
    double rate = 0;
    double cpuMicros = 0;  // per sample
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Samples/s a bare blocking socket client fetches from the peer in one turn.
double rawRate(int fd)
{
    const uint8_t request[] = {0, 1, 0, 0, 11, 0, 1, 0x69, 3, 0, 0, 0, 0, kBlock, 0, 0, 0};
    uint8_t reply[7 + 4 + 4 * kBlock];
    QElapsedTimer clock;
    clock.start();
    long samples = 0;
    while (clock.elapsed() < kWindowMs) {
        if (::write(fd, request, sizeof request) != ssize_t(sizeof request) || !readAll(fd, reply, sizeof reply))
            return 0;
        samples += kBlock;
    }
    return samples / (clock.elapsed() / 1000.0);
}

long plotted(const Tracewave& window)
{
    long samples = 0;
    for (int k = 0; k < kProbes; ++k)
        samples += window.graphOf(k) ? window.graphOf(k)->data()->size() : 0;
    return samples;
}

// Whether every probe plotted the peer's samples 0, 1, 2, ... of its probe,
// whole blocks, scaled as the window scales them, each at its own key;
// prints the first difference.
bool plottedAsSent(const Tracewave& window)
{
    const double step = window.samplingPeriodMs() * 0.001;
    for (int k = 0; k < kProbes; ++k) {
        const QCPGraph* graph = window.graphOf(k);
        const int size = graph ? graph->data()->size() : 0;
        if (size == 0 || size % kBlock != 0) {
            std::fprintf(stderr, "bench_tracewave: probe %d plotted %d samples, not whole blocks of %d\n", k + 1,
                         size, kBlock);
            return false;
        }
        const int32_t divisor = scopemath::sampleDivisor(window.samplingPeriodMs(), window.probePanelAt(k)->typeText());
        long n = 0;
        for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it, ++n) {
            const double value = scopemath::scaledSample(peerSample(k, n), divisor);
            if (it->value != value || std::fabs(it->key - n * step) > kKeyTolerance) {
                std::fprintf(stderr,
                             "bench_tracewave: probe %d sample %ld plotted as %g at %.6f s, sent as %g at %.6f s\n",
                             k + 1, n, it->value, it->key, value, n * step);
                return false;
            }
        }
    }
    return true;
}

// One turn of the window: start, trace for `ms` in the event loop, stop.
Figure windowTurn(Tracewave& window, int ms)
{
    const double cpu0 = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    QMetaObject::invokeMethod(&window, "Start_clicked");
    // Waits in the event loop (a processEvents loop would spin the CPU).
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    QMetaObject::invokeMethod(&window, "Stop_clicked");
    const double wall = clock.elapsed() / 1000.0;
    const double busy = cpuSeconds() - cpu0;
    const long samples = plotted(window);
    return {samples / wall, samples ? busy * 1e6 / samples : 0.0};
}

}  // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int cpu = benchkit::pinToOneCpu();
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int turns = std::max(3, seconds * 1000 / kWindowMs);
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    cnc::setProgramDir(work.path());
    FastPeer peer;

    Tracewave window;
    window.resize(1302, 905);
    window.show();
    if (!window.connectToCnc("127.0.0.1", peer.port)) {
        std::fprintf(stderr, "bench_tracewave: no link to the peer\n");
        return 1;
    }
    for (int k = 0; k < kProbes; ++k) {
        touchInformationForm* panel = window.probePanelAt(k);
        panel->setProbeEnabled(true);
        panel->setChannelText(QStringLiteral("通道1"));
        panel->updateEnabledState();
    }
    const int raw = benchkit::connectBlocking(QStringLiteral("127.0.0.1"), peer.port);
    if (raw < 0) {
        std::fprintf(stderr, "bench_tracewave: the bare socket has no link to the peer\n");
        return 1;
    }

    windowTurn(window, kWarmUpMs);
    if (!plottedAsSent(window))
        return 1;
    std::vector<double> rates, cpuMicros, rawRates;
    for (int turn = 0; turn < turns; ++turn) {
        // The order alternates too, so neither always runs first.
        const bool windowFirst = turn % 2 == 0;
        if (!windowFirst)
            rawRates.push_back(rawRate(raw));
        const Figure f = windowTurn(window, kWindowMs);
        if (!plottedAsSent(window))
            return 1;
        rates.push_back(f.rate);
        cpuMicros.push_back(f.cpuMicros);
        if (windowFirst)
            rawRates.push_back(rawRate(raw));
    }
    ::close(raw);
    window.disConnectCnc();

    const double rate = median(rates);
    const double rawMedian = median(rawRates);
    std::printf("tracewave: period %d ms, 4 probes, %d turns of %d ms each after a %d ms warm-up, alternating, "
                "medians; window and peer on CPU %d\n",
                window.samplingPeriodMs(), turns, kWindowMs, kWarmUpMs, cpu);
    std::printf("  window takes in and plots   %10.0f samples/s  (%.1f us CPU per sample; plotted samples checked)\n",
                rate, median(cpuMicros));
    std::printf("  asked by the sampling design %9.0f samples/s  (4 x 40 per 10 ms)\n", kAskedRate);
    std::printf("  bare socket fetches (ref.)  %10.0f samples/s\n", rawMedian);
    std::printf("  window / asked %.2f (goal >= %.2f: %s); window / bare socket %.3f\n", rate / kAskedRate, kGoal,
                benchkit::verdict(rate >= kGoal * kAskedRate), rawMedian > 0 ? rate / rawMedian : 0.0);
    return rate > 0 && rawMedian > 0 ? 0 : 1;
}
