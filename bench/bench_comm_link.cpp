// Poll round trips through the console link (TCP channel, frame layer,
// request machine, analyzer), measured two ways:
//  - against a small C++ peer, peer and client pinned to one CPU, unthrottled,
//    beside a plain C socket ping-pong, a QTcpSocket ping-pong and libmodbus
//    reading 6 registers from the same peer in the same run: round trips per
//    second, the client's CPU time and heap allocations per round trip;
//  - against the simulator, unpinned, beside a raw socket ping-pong.
//
//   bench_comm_link [seconds per figure, default 3] [fast|sim|link]
// "link" runs only the link against the fast peer (for profiling). The peers
// listen on env CNC_TEST_HOST (default 127.0.0.2); env CNC_BENCH_CPU picks
// the CPU (default: the last one this process may use).

#include "cncsim.h"
#include "fastpeer.h"
#include "nautocommmachine.h"
#include "nmdpduanalyzer.h"
#include "nprotocol.h"
#include "ntcpclient.h"

#include <modbus.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>

// Every heap allocation of the process is counted (not in sanitizer builds,
// which bring their own allocator).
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
long allocations()
{
    return g_allocations.load(std::memory_order_relaxed);
}
#else
long allocations()
{
    return 0;
}
#endif

namespace {

constexpr int kFastPort = 60100;
constexpr int kWarmUpMs = 300;
const VarAddressList kAddresses = {1020222, 1020210, 1032242, 1020240, 1020241, 1020242};

class CountingAnalyzer : public NClientMdPduAnalyzer
{
public:
    long replies = 0;

protected:
    void notify(char, int) override { ++replies; }
    VarAddressList addressList() override { return kAddresses; }
    QByteArray nextChunk(bool) override { return QByteArray(); }
    void transferEnd() override {}
};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Figure {
    double rate = 0;
    double cpuMicros = 0;
    double allocations = 0;
};

// What one client did in its timed window (after its warm-up).
struct Window {
    long trips = 0;
    double seconds = 0;
    double cpu = 0;
    long allocations = 0;

    Figure figure() const
    {
        Figure f;
        if (trips > 0 && seconds > 0) {
            f.rate = trips / seconds;
            f.cpuMicros = cpu * 1e6 / trips;
            f.allocations = double(allocations) / trips;
        }
        return f;
    }
};

// Runs one trip at a time until warm-up and window are over.
Window timeLoop(int seconds, const std::function<bool()>& trip)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kWarmUpMs) {
        if (!trip())
            return {};
    }
    Window w;
    const double cpu = cpuSeconds();
    const long allocs = allocations();
    clock.restart();
    while (clock.elapsed() < seconds * 1000) {
        if (!trip())
            return {};
        ++w.trips;
    }
    w.seconds = clock.nsecsElapsed() / 1e9;
    w.cpu = cpuSeconds() - cpu;
    w.allocations = allocations() - allocs;
    return w;
}

QByteArray linkRequest()
{
    NModbusProtocol protocol;
    return protocol.pack(PduBuilder().makeReadChannelVars(kAddresses, 1));
}

int linkReplySize()
{
    return NModbusProtocol::TcpHeaderSize + 3 + 4 * int(kAddresses.size());
}

Figure cPingPong(const QString& host, int port, int seconds)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, qPrintable(host), &address.sin_addr);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return {};
    }
    const QByteArray request = linkRequest();
    const int replySize = linkReplySize();
    char reply[512];
    const Window w = timeLoop(seconds, [&] {
        if (send(fd, request.constData(), size_t(request.size()), 0) != request.size())
            return false;
        for (int got = 0; got < replySize;) {
            const ssize_t n = recv(fd, reply + got, sizeof reply - size_t(got), 0);
            if (n <= 0)
                return false;
            got += int(n);
        }
        return true;
    });
    close(fd);
    return w.figure();
}

// Event-driven, as a Qt client talks: write, and on readyRead read the reply
// and write again.
Figure qtPingPong(const QString& host, int port, int seconds)
{
    QTcpSocket socket;
    socket.connectToHost(host, quint16(port));
    if (!socket.waitForConnected(3000))
        return {};
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const QByteArray request = linkRequest();
    const int replySize = linkReplySize();
    long trips = 0;
    int got = 0;
    QObject::connect(&socket, &QIODevice::readyRead, [&] {
        got += int(socket.readAll().size());
        if (got >= replySize) {
            got = 0;
            ++trips;
            socket.write(request);
        }
    });
    Window w;
    double cpu = 0;
    long allocs = 0;
    long tripsBefore = 0;
    QElapsedTimer clock;
    QEventLoop loop;
    QTimer::singleShot(kWarmUpMs, [&] {
        tripsBefore = trips;
        cpu = cpuSeconds();
        allocs = allocations();
        clock.start();
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    });
    socket.write(request);
    loop.exec();
    w.trips = trips - tripsBefore;
    w.seconds = clock.nsecsElapsed() / 1e9;
    w.cpu = cpuSeconds() - cpu;
    w.allocations = allocations() - allocs;
    return w.figure();
}

Figure libmodbusReads(const QString& host, int port, int seconds)
{
    modbus_t* ctx = modbus_new_tcp(qPrintable(host), port);
    if (!ctx || modbus_connect(ctx) < 0) {
        modbus_free(ctx);
        return {};
    }
    uint16_t registers[6];
    const Window w = timeLoop(seconds, [&] { return modbus_read_registers(ctx, 0, 6, registers) == 6; });
    modbus_close(ctx);
    modbus_free(ctx);
    return w.figure();
}

Figure linkPolls(const QString& host, int port, int maxFps, int seconds)
{
    NTcpClient channel;
    NClientAutoCommMachine machine;
    auto* protocol = new NModbusProtocol;
    auto* analyzer = new CountingAnalyzer;
    machine.setPduAnalyzer(analyzer);
    machine.setProtocol(protocol);
    machine.setMode(NClientAutoCommMachine::TcpMode);
    QObject::connect(&channel, &NTransmissionClient::reciveDatas, &machine, &NClientAutoCommMachine::reciveResponse,
                     Qt::DirectConnection);
    QObject::connect(&machine, &NClientAutoCommMachine::sendRequest, &channel,
                     [&channel](const QByteArray& frame) { channel.write(frame); }, Qt::DirectConnection);
    channel.setParameters(port, host.toLatin1().constData());
    channel.setMaxFps(maxFps);
    Window w;
    if (channel.open()) {
        QByteArray first = PduBuilder().makeReadChannelVars(kAddresses, 1);
        machine.sendPdu(first);
        double cpu = 0;
        long allocs = 0;
        long before = 0;
        QElapsedTimer clock;
        QEventLoop loop;
        QTimer::singleShot(kWarmUpMs, [&] {
            before = analyzer->replies;
            cpu = cpuSeconds();
            allocs = allocations();
            clock.start();
            QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        });
        loop.exec();
        w.trips = analyzer->replies - before;
        w.seconds = clock.nsecsElapsed() / 1e9;
        w.cpu = cpuSeconds() - cpu;
        w.allocations = allocations() - allocs;
        machine.resetState();
        channel.close();
    }
    delete protocol;
    delete analyzer;
    return w.figure();
}

void printFigure(const char* name, const Figure& f, const Figure& reference, const char* note)
{
    std::printf("  %-30s %8.0f /s  %5.2f us CPU  %5.1f allocs  per round trip", name, f.rate, f.cpuMicros,
                f.allocations);
    if (reference.rate > 0)
        std::printf("  (%3.0f %% of %s)", 100.0 * f.rate / reference.rate, note);
    std::printf("\n");
}

// Pins this process (and the peer it forks) to one CPU; returns it, or -1.
int pinToOneCpu()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return -1;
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
    cpu_set_t all;
    CPU_ZERO(&all);
    for (int c = 0; c < int(sysconf(_SC_NPROCESSORS_ONLN)); ++c)
        CPU_SET(c, &all);
    sched_setaffinity(0, sizeof all, &all);
}

int runFast(const QString& host, int cpu, int seconds, bool linkOnly)
{
    if (linkOnly) {
        const Figure link = linkPolls(host, kFastPort, 1000, seconds);
        printFigure("link, unthrottled", link, {}, "");
        return link.rate > 0 ? 0 : 1;
    }
    std::printf("against the fast C++ peer on %s, %d values per poll, %d s each, %s\n", qPrintable(host),
                int(kAddresses.size()), seconds,
                cpu >= 0 ? qPrintable(QStringLiteral("peer and client on CPU %1").arg(cpu)) : "not pinned");
    const Figure c = cPingPong(host, kFastPort, seconds);
    printFigure("C socket ping-pong", c, {}, "");
    const Figure qt = qtPingPong(host, kFastPort, seconds);
    printFigure("QTcpSocket ping-pong", qt, c, "C");
    const Figure modbus = libmodbusReads(host, kFastPort, seconds);
    printFigure("libmodbus, 6 registers", modbus, c, "C");
    const Figure link = linkPolls(host, kFastPort, 1000, seconds);
    printFigure("link, unthrottled", link, qt, "QTcpSocket");
    std::printf("  link: %.0f %% of libmodbus's rate\n", modbus.rate > 0 ? 100.0 * link.rate / modbus.rate : 0.0);
    return c.rate > 0 && link.rate > 0 ? 0 : 1;
}

int runSim(int seconds)
{
    if (qEnvironmentVariableIsEmpty("CNCSIM"))
        qputenv("CNCSIM", CNCSIM_PATH);
    if (qEnvironmentVariableIsEmpty("CNCSIM_PYTHON"))
        qputenv("CNCSIM_PYTHON", CNCSIM_PYTHON_PATH);
    CncSim sim;
    if (!sim.start()) {
        std::fprintf(stderr, "bench_comm_link: the simulator did not start\n");
        return 1;
    }
    std::printf("against cncsim on %s, not pinned, %d s each\n", qPrintable(sim.host()), seconds);
    const Figure raw = cPingPong(sim.host(), CncSim::protocolPort, seconds);
    printFigure("C socket ping-pong", raw, {}, "");
    const struct {
        const char* name;
        int maxFps;
    } runs[] = {{"link, MaxFPS 1000 (1 ms)", 1000}, {"link, MaxFPS 300 (3 ms)", 300}};
    for (const auto& run : runs)
        printFigure(run.name, linkPolls(sim.host(), CncSim::protocolPort, run.maxFps, seconds), raw, "C");
    std::printf("  (sends are held back only above 2 ms, so MaxFPS 1000 and 500 both write at once)\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? qMax(1, atoi(argv[1])) : 3;
    const QByteArray which = argc > 2 ? QByteArray(argv[2]) : QByteArray();
    const bool fast = which.isEmpty() || which == "fast" || which == "link";
    const QByteArray hostEnv = qgetenv("CNC_TEST_HOST");
    const QString host = hostEnv.isEmpty() ? QStringLiteral("127.0.0.2") : QString::fromLatin1(hostEnv);
    // The peer is forked pinned, before Qt starts any thread.
    int cpu = -1;
    pid_t peer = -1;
    if (fast) {
        cpu = pinToOneCpu();
        peer = fastpeer::start(qPrintable(host), kFastPort);
        if (peer < 0) {
            std::fprintf(stderr, "bench_comm_link: the fast peer did not start on %s:%d\n", qPrintable(host),
                         kFastPort);
            return 1;
        }
    }
    QCoreApplication app(argc, argv);
    int result = 0;
    if (fast) {
        result |= runFast(host, cpu, seconds, which == "link");
        fastpeer::stop(peer);
        unpin();
    }
    if (which.isEmpty() || which == "sim")
        result |= runSim(seconds);
    return result;
}
