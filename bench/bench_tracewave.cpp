// Samples per second the oscilloscope window takes in and plots from a fast
// stream: a small in-process peer answers every sample fetch at once with 40
// samples. Beside it: the rate the sampling design asks for (4 probes, 40
// samples each per 10 ms tick = 16,000 samples/s; the goal is to take it all
// in) and, as a reference in the same run, the samples/s a bare socket client
// fetches from the same peer.
//
// The window and its peer thread share one CPU: CNC_BENCH_CPU when it is one
// the process may use, else the first of the CPUs it was given (taskset).
//
//   bench_tracewave [seconds, default 3]
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.

#include "benchsys.h"
#include "cpuclock.h"
#include "programdir.h"
#include "touchinformationform.h"
#include "tracewave.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTemporaryDir>
#include <qcustomplot.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int kBlock = 40;
constexpr double kAskedRate = 4.0 * kBlock / 0.010;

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

// Answers TCP frames: 'i' 3 with 40 running samples, 'i' 1 and 'i' 2 with
// state 1, anything else with the error reply (code | 0x80).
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
        thread = std::thread([this] { run(); });
    }
    ~FastPeer()
    {
        stopping = true;
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        thread.join();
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
            serve(fd);
            ::close(fd);
        }
    }
    void serve(int fd)
    {
        uint8_t header[7];
        std::vector<uint8_t> body, reply;
        int32_t counter = 0;
        while (readAll(fd, header, 7)) {
            const int length = header[4] | (header[5] << 8);
            body.resize(size_t(std::max(0, length - 1)));
            if (!readAll(fd, body.data(), body.size()) || body.empty())
                return;
            reply.assign(header, header + 7);
            if (body[0] == 0x69 && body.size() >= 2 && body[1] == 3) {
                const uint8_t head[] = {0x69, 3, 1, kBlock};
                reply.insert(reply.end(), head, head + 4);
                for (int i = 0; i < kBlock; ++i, ++counter) {
                    const int32_t v = int32_t(1000 * std::sin(counter * 0.01));
                    const uint8_t* b = reinterpret_cast<const uint8_t*>(&v);
                    reply.insert(reply.end(), b, b + 4);
                }
            } else if (body[0] == 0x69 && body.size() >= 2) {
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
    std::thread thread;
};

// Samples/s a bare blocking socket client fetches from the peer.
double rawRate(int port, double seconds)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(uint16_t(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return 0;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const uint8_t request[] = {0, 1, 0, 0, 11, 0, 1, 0x69, 3, 0, 0, 0, 0, kBlock, 0, 0, 0};
    uint8_t reply[7 + 4 + 4 * kBlock];
    QElapsedTimer clock;
    clock.start();
    long samples = 0;
    while (clock.elapsed() < seconds * 1000) {
        if (::write(fd, request, sizeof request) != ssize_t(sizeof request) || !readAll(fd, reply, sizeof reply))
            break;
        samples += kBlock;
    }
    ::close(fd);
    return samples / (clock.elapsed() / 1000.0);
}

}  // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int cpu = benchkit::pinToOneCpu();
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 3.0;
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
    for (int k = 0; k < Tracewave::kProbes; ++k) {
        touchInformationForm* panel = window.probePanelAt(k);
        panel->setProbeEnabled(true);
        panel->setChannelText(QStringLiteral("通道1"));
        panel->updateEnabledState();
    }
    const double cpu0 = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    QMetaObject::invokeMethod(&window, "Start_clicked");
    // Waits in the event loop (a processEvents loop would spin the CPU).
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    QMetaObject::invokeMethod(&window, "Stop_clicked");
    const double wall = clock.elapsed() / 1000.0;
    const double busy = cpuSeconds() - cpu0;
    long samples = 0;
    for (int k = 0; k < Tracewave::kProbes; ++k)
        samples += window.graphOf(k) ? window.graphOf(k)->data()->size() : 0;
    const double rate = samples / wall;

    window.disConnectCnc();
    const double raw = rawRate(peer.port, seconds);
    std::printf("tracewave: period %d ms, 4 probes, %.1f s, window and peer on CPU %d\n", window.samplingPeriodMs(),
                wall, cpu);
    std::printf("  window takes in and plots   %10.0f samples/s  (%ld samples, %.1f us CPU per sample, %.2f of a core)\n",
                rate, samples, samples ? busy * 1e6 / samples : 0.0, busy / wall);
    std::printf("  asked by the sampling design %9.0f samples/s  (4 x 40 per 10 ms)\n", kAskedRate);
    std::printf("  bare socket fetches (ref.)  %10.0f samples/s\n", raw);
    std::printf("  goal: window / asked >= 1.00 (less the timer's slack): %.2f; window / bare socket %.3f\n",
                rate / kAskedRate, raw > 0 ? rate / raw : 0.0);
    return 0;
}
