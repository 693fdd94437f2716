// Round trips of the Linkpump client: blocking readVars of 6 variables in a
// loop against a small fast controller peer, beside libmodbus's
// modbus_read_registers of 6 registers against the libmodbus slave on the
// same loopback, in the same run. Client and peers run pinned to one CPU
// (a request/reply across CPUs measures the machine's wake-ups); the
// client's CPU time per round trip is reported beside the rate. Then 100
// controllers (peers on 100 addresses) polled at once by asynchronous
// clients: polls per second, CPU per poll and the spread of the targets'
// poll rates around their mean.
//
//   bench_linkpump [seconds per figure, default 3] [controllers, default 100]
// Peers listen on env CNC_TEST_HOST (default 127.0.0.2) and, for the fleet,
// on the addresses that follow it (all within the host's last byte).

#include "asynchronousclient.h"
#include "cpuclock.h"
#include "modbuspeer.h"

#include <modbus.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int ModbusPort = 1502;
constexpr int Variables = 6;
constexpr int MaxControllers = 100;

bool readFull(int fd, char* data, int size)
{
    while (size > 0) {
        const ssize_t n = ::recv(fd, data, size_t(size), 0);
        if (n <= 0)
            return false;
        data += n;
        size -= int(n);
    }
    return true;
}

// The smallest controller that answers the client: list reads ('B') with
// each address's low 16 bits as its value, writes ('D') echoed, anything
// else refused. One thread per connection, blocking sockets. Each
// connection's request count lives in shared memory, so the peer can run
// in a child process whose CPU time is not the client's.
struct PeerCounters
{
    // [0] the round-trip peer, [1..] the fleet.
    std::atomic<long> requests[MaxControllers + 1];
};

void serveConnection(int fd, std::atomic<long>* count)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char request[512];
    char reply[512];
    for (;;) {
        if (!readFull(fd, request, 7))
            break;
        const int length = uint8_t(request[4]) | uint8_t(request[5]) << 8;
        if (length < 2 || length > 500 || !readFull(fd, request + 7, length - 1))
            break;
        const char* body = request + 7;
        const int bodySize = length - 1;
        int replySize;
        if (body[0] == 'B' && bodySize >= 2 && bodySize == 2 + 4 * uint8_t(body[1])) {
            const int n = uint8_t(body[1]);
            reply[7] = 'B';
            reply[8] = char(n);
            for (int i = 0; i < n; ++i) {
                int32_t address;
                std::memcpy(&address, body + 2 + 4 * i, 4);
                const int32_t value = address & 0xffff;
                std::memcpy(reply + 9 + 4 * i, &value, 4);
            }
            replySize = 2 + 4 * n;
        } else if (body[0] == 'D') {
            std::memcpy(reply + 7, body, size_t(bodySize));
            replySize = bodySize;
        } else {
            reply[7] = char(uint8_t(body[0]) | 0x80);
            replySize = 1;
        }
        std::memcpy(reply, request, 4);
        reply[4] = char((replySize + 1) & 0xff);
        reply[5] = char((replySize + 1) >> 8);
        reply[6] = request[6];
        if (::send(fd, reply, size_t(7 + replySize), MSG_NOSIGNAL) != 7 + replySize)
            break;
        count->fetch_add(1, std::memory_order_relaxed);
    }
    ::close(fd);
}

int listenOn(const QString& host, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(QHostAddress(host).toIPv4Address());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 || ::listen(fd, 16) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Forks a child that serves every host on port 60000 (the first one pinned
// to CPU 0, the others on any CPU); returns its pid once all listen, or -1.
// Called before the process has other threads.
pid_t startPeers(const QStringList& hosts, PeerCounters* counters)
{
    std::vector<int> listeners;
    for (const QString& host : hosts) {
        const int fd = listenOn(host, AsynchronousClient::ProtocolPort);
        if (fd < 0) {
            std::fprintf(stderr, "bench_linkpump: cannot listen on %s:60000: %s\n", qPrintable(host),
                         std::strerror(errno));
            for (int l : listeners)
                ::close(l);
            return -1;
        }
        listeners.push_back(fd);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<std::thread> acceptors;
        for (size_t i = 0; i < listeners.size(); ++i) {
            acceptors.emplace_back([fd = listeners[i], count = &counters->requests[i], first = i == 0] {
                if (first) {
                    cpu_set_t one;
                    CPU_ZERO(&one);
                    CPU_SET(0, &one);
                    sched_setaffinity(0, sizeof one, &one);
                }
                for (;;) {
                    const int conn = ::accept(fd, nullptr, nullptr);
                    if (conn < 0)
                        return;
                    std::thread(serveConnection, conn, count).detach();
                }
            });
        }
        for (std::thread& t : acceptors)
            t.join();
        _exit(0);
    }
    for (int l : listeners)
        ::close(l);
    return pid;
}

void stopPeers(pid_t pid)
{
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

QString hostAfter(const QString& base, int offset)
{
    return QHostAddress(QHostAddress(base).toIPv4Address() + quint32(offset)).toString();
}

struct Figure
{
    double rate = 0;
    double cpuMicros = 0;
};

template <typename Run>
Figure measure(Run run)
{
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    const long operations = run();
    const double elapsed = clock.nsecsElapsed() / 1e9;
    Figure f;
    if (operations > 0 && elapsed > 0) {
        f.rate = operations / elapsed;
        f.cpuMicros = (cpuSeconds() - cpuBefore) * 1e6 / operations;
    }
    return f;
}

long runLinkpump(const QString& host, int seconds)
{
    AsynchronousClient client;
    if (!client.tcpConnect(host.toLatin1()))
        return 0;
    int32_t addrs[Variables] = {20000, 20001, 20002, 20003, 20004, 20005};
    int32_t values[Variables];
    long loops = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000) {
        if (client.readVars(addrs, Variables, values) != 0 || values[5] != 20005 % 65536)
            return -1;
        ++loops;
    }
    client.tcpDisconnect();
    return loops;
}

long runLibmodbus(const QString& host, int seconds)
{
    modbus_t* ctx = modbus_new_tcp(qPrintable(host), ModbusPort);
    if (!ctx || modbus_connect(ctx) < 0) {
        std::fprintf(stderr, "bench_linkpump: libmodbus client: %s\n", modbus_strerror(errno));
        modbus_free(ctx);
        return 0;
    }
    uint16_t values[Variables];
    long loops = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000) {
        if (modbus_read_registers(ctx, 0, Variables, values) != Variables)
            break;
        ++loops;
    }
    modbus_close(ctx);
    modbus_free(ctx);
    return loops;
}

bool roundTrips(const QString& host, int seconds)
{
    ModbusPeer modbus;
    if (!modbus.startTcp(host, ModbusPort)) {
        std::fprintf(stderr, "bench_linkpump: the libmodbus slave did not start on %s\n", qPrintable(host));
        return false;
    }
    const Figure reference = measure([&] { return runLibmodbus(host, seconds); });
    const Figure linkpump = measure([&] { return runLinkpump(host, seconds); });
    std::printf("  libmodbus modbus_read_registers (6 registers): %9.0f round trips/s, %6.1f us CPU each\n",
                reference.rate, reference.cpuMicros);
    std::printf("  Linkpump readVars, blocking (6 variables):     %9.0f round trips/s, %6.1f us CPU each\n",
                linkpump.rate, linkpump.cpuMicros);
    if (reference.rate > 0)
        std::printf("  Linkpump / libmodbus: %.2f\n", linkpump.rate / reference.rate);
    return linkpump.rate > 0;
}

bool fleet(const QStringList& hosts, int seconds, PeerCounters* counters)
{
    const int controllers = hosts.size();
    std::vector<std::unique_ptr<AsynchronousClient>> clients;
    int32_t addrs[Variables] = {20000, 20001, 20002, 20003, 20004, 20005};
    for (const QString& host : hosts) {
        auto client = std::make_unique<AsynchronousClient>();
        client->setSyncMode(0);
        if (!client->tcpConnect(host.toLatin1())) {
            std::fprintf(stderr, "bench_linkpump: no connection to %s\n", qPrintable(host));
            return false;
        }
        client->registerVars(addrs, Variables);
        clients.push_back(std::move(client));
    }
    QThread::msleep(500);
    std::vector<long> before(static_cast<size_t>(controllers));
    for (int i = 0; i < controllers; ++i)
        before[size_t(i)] = counters->requests[i + 1].load();
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    QThread::sleep(ulong(seconds));
    const double elapsed = clock.nsecsElapsed() / 1e9;
    const double cpu = cpuSeconds() - cpuBefore;
    std::vector<double> rates;
    long total = 0;
    for (int i = 0; i < controllers; ++i) {
        const long polls = counters->requests[i + 1].load() - before[size_t(i)];
        total += polls;
        rates.push_back(polls / elapsed);
    }
    for (auto& client : clients)
        client->tcpDisconnect();
    clients.clear();
    const double mean = total / elapsed / controllers;
    const auto [low, high] = std::minmax_element(rates.begin(), rates.end());
    std::printf("  %d asynchronous clients, 6 variables each: %.0f polls/s in all, %.1f us CPU per poll\n",
                controllers, total / elapsed, total > 0 ? cpu * 1e6 / total : 0.0);
    const long within = std::count_if(rates.begin(), rates.end(), [mean](double r) { return std::fabs(r - mean) <= 0.2 * mean; });
    std::printf("  per controller: mean %.0f polls/s, slowest %.0f (%+.1f %%), fastest %.0f (%+.1f %%), %ld of %d within 20 %%"
                " of the mean (poll cycle %d ms)\n",
                mean, *low, mean > 0 ? (*low / mean - 1) * 100 : 0.0, *high, mean > 0 ? (*high / mean - 1) * 100 : 0.0,
                within, controllers, AsynchronousClient::PollCycleMs);
    return total > 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? qMax(1, std::atoi(argv[1])) : 3;
    const int controllers = argc > 2 ? qBound(1, std::atoi(argv[2]), MaxControllers) : MaxControllers;
    const char* hostEnv = std::getenv("CNC_TEST_HOST");
    const QString host = QString::fromLatin1(hostEnv && *hostEnv ? hostEnv : "127.0.0.2");
    // The fleet stays inside the address block of the host.
    if ((QHostAddress(host).toIPv4Address() & 0xff) + quint32(controllers) > 254) {
        std::fprintf(stderr, "bench_linkpump: %d addresses after %s leave its block; give a lower host\n",
                     controllers, qPrintable(host));
        return 1;
    }
    QStringList fleetHosts;
    for (int i = 1; i <= controllers; ++i)
        fleetHosts << hostAfter(host, i);

    auto* counters = static_cast<PeerCounters*>(
        mmap(nullptr, sizeof(PeerCounters), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (counters == MAP_FAILED)
        return 1;
    new (counters) PeerCounters{};
    const pid_t peers = startPeers(QStringList{host} + fleetHosts, counters);
    if (peers < 0)
        return 1;

    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    // The client and the libmodbus slave (started after this) on CPU 0.
    cpu_set_t all;
    sched_getaffinity(0, sizeof all, &all);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    const bool pinned = sched_setaffinity(0, sizeof one, &one) == 0;
    std::printf("Round trips on %s, %d s each%s\n", qPrintable(host), seconds,
                pinned ? ", client and peers on CPU 0" : " (not pinned)");
    const bool trips = roundTrips(host, seconds);

    sched_setaffinity(0, sizeof all, &all);
    std::printf("%d controllers on %s and the %d addresses after it, %d s, not pinned\n", controllers,
                qPrintable(fleetHosts.first()), controllers - 1, seconds);
    const bool polled = fleet(fleetHosts, seconds, counters);
    stopPeers(peers);
    return trips && polled ? 0 : 1;
}
