// Round trips of the Linkpump client: blocking readVars of 6 variables in a
// loop, beside libmodbus's modbus_read_registers of 6 registers, in the same
// run. Both talk to the same kind of peer: a small blocking C server per
// protocol in one child process (one thread per connection, one recv for the
// header, one for the rest, one send), so neither figure carries a heavier
// peer than the other. Client and peers run pinned to one CPU (a
// request/reply across CPUs measures the machine's wake-ups): env
// CNC_BENCH_CPU, else the last CPU of the caller's set (taskset). The two
// clients take turns in short windows, alternating which goes first; the
// medians of the windows are reported with the client's CPU time per round
// trip. Then 100 controllers (peers on 100 addresses) polled at once by
// asynchronous clients on the caller's CPUs: polls per second, CPU per poll
// and the spread of the targets' poll rates around their mean.
//
//   bench_linkpump [seconds per figure, default 3] [controllers, default 100]
// Peers listen on env CNC_TEST_HOST (default 127.0.0.2) and, for the fleet,
// on the addresses that follow it (all within the host's last byte).

#include "asynchronousclient.h"
#include "benchkit.h"
#include "cpuclock.h"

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
// A blocking readVars as fast as libmodbus reads as many registers.
constexpr double ModbusGoal = 1.0;
constexpr int MaxControllers = 100;
// One turn of a client in the alternation.
constexpr int WindowMs = 250;
constexpr int WarmUpMs = 300;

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
    std::atomic<long> modbusRequests;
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

// The same server for Modbus TCP: read holding registers (0x03) with each
// register's number as its value, anything else an exception reply.
void serveModbus(int fd, std::atomic<long>* count)
{
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    uint8_t request[260];
    uint8_t reply[260];
    for (;;) {
        if (!readFull(fd, reinterpret_cast<char*>(request), 7))
            break;
        const int length = request[4] << 8 | request[5];
        if (length < 2 || length > 253 || !readFull(fd, reinterpret_cast<char*>(request) + 7, length - 1))
            break;
        const uint8_t* pdu = request + 7;
        const int n = length == 6 ? (pdu[3] << 8 | pdu[4]) : 0;
        int pduSize;
        if (pdu[0] == 0x03 && n >= 1 && n <= 125) {
            const int start = pdu[1] << 8 | pdu[2];
            reply[7] = 0x03;
            reply[8] = uint8_t(2 * n);
            for (int i = 0; i < n; ++i) {
                const int value = (start + i) & 0xffff;
                reply[9 + 2 * i] = uint8_t(value >> 8);
                reply[10 + 2 * i] = uint8_t(value);
            }
            pduSize = 2 + 2 * n;
        } else {
            reply[7] = uint8_t(pdu[0] | 0x80);
            reply[8] = 1;
            pduSize = 2;
        }
        std::memcpy(reply, request, 4);
        reply[4] = uint8_t((pduSize + 1) >> 8);
        reply[5] = uint8_t(pduSize + 1);
        reply[6] = request[6];
        if (::send(fd, reply, size_t(7 + pduSize), MSG_NOSIGNAL) != 7 + pduSize)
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

// Forks a child that serves every host on port 60000 and the first host on
// the Modbus port too; the first host's two servers (and their connection
// threads) run on `cpu`, the fleet's on any CPU. Returns the child's pid once
// all listen, or -1. Called before the process has other threads.
pid_t startPeers(const QStringList& hosts, PeerCounters* counters, int cpu)
{
    struct Listener {
        int fd;
        bool modbus;
        bool pinned;
        std::atomic<long>* count;
    };
    std::vector<Listener> listeners;
    auto fail = [&](const QString& host, int port) {
        std::fprintf(stderr, "bench_linkpump: cannot listen on %s:%d: %s\n", qPrintable(host), port,
                     std::strerror(errno));
        for (const Listener& l : listeners)
            ::close(l.fd);
        return pid_t(-1);
    };
    for (int i = 0; i < hosts.size(); ++i) {
        const int fd = listenOn(hosts[i], AsynchronousClient::ProtocolPort);
        if (fd < 0)
            return fail(hosts[i], AsynchronousClient::ProtocolPort);
        listeners.push_back({fd, false, i == 0, &counters->requests[i]});
    }
    const int modbusFd = listenOn(hosts.first(), ModbusPort);
    if (modbusFd < 0)
        return fail(hosts.first(), ModbusPort);
    listeners.push_back({modbusFd, true, true, &counters->modbusRequests});
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<std::thread> acceptors;
        for (const Listener& l : listeners) {
            acceptors.emplace_back([l, cpu] {
                if (l.pinned && cpu >= 0) {
                    cpu_set_t one;
                    CPU_ZERO(&one);
                    CPU_SET(cpu, &one);
                    sched_setaffinity(0, sizeof one, &one);
                }
                for (;;) {
                    const int conn = ::accept(l.fd, nullptr, nullptr);
                    if (conn < 0)
                        return;
                    std::thread(l.modbus ? serveModbus : serveConnection, conn, l.count).detach();
                }
            });
        }
        for (std::thread& t : acceptors)
            t.join();
        _exit(0);
    }
    for (const Listener& l : listeners)
        ::close(l.fd);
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

// Round trips for `ms` milliseconds; an empty figure when one fails.
template <typename Trip>
Figure window(int ms, Trip trip)
{
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    long trips = 0;
    while (clock.elapsed() < ms) {
        if (!trip())
            return {};
        ++trips;
    }
    const double elapsed = clock.nsecsElapsed() / 1e9;
    return {trips / elapsed, (cpuSeconds() - cpuBefore) * 1e6 / trips};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void printFigures(const char* name, const std::vector<Figure>& figures)
{
    std::vector<double> rates;
    std::vector<double> cpu;
    for (const Figure& f : figures) {
        rates.push_back(f.rate);
        cpu.push_back(f.cpuMicros);
    }
    const auto [low, high] = std::minmax_element(rates.begin(), rates.end());
    std::printf("  %-46s %9.0f round trips/s (windows %.0f-%.0f), %6.1f us CPU each\n", name, median(rates), *low,
                *high, median(cpu));
}

bool roundTrips(const QString& host, int seconds)
{
    modbus_t* ctx = modbus_new_tcp(qPrintable(host), ModbusPort);
    if (!ctx || modbus_connect(ctx) < 0) {
        std::fprintf(stderr, "bench_linkpump: libmodbus client: %s\n", modbus_strerror(errno));
        modbus_free(ctx);
        return false;
    }
    AsynchronousClient client;
    if (!client.tcpConnect(host.toLatin1())) {
        std::fprintf(stderr, "bench_linkpump: no connection to %s\n", qPrintable(host));
        modbus_free(ctx);
        return false;
    }
    uint16_t registers[Variables];
    int32_t addrs[Variables] = {20000, 20001, 20002, 20003, 20004, 20005};
    int32_t values[Variables];
    auto modbusTrip = [&] { return modbus_read_registers(ctx, 0, Variables, registers) == Variables; };
    auto linkTrip = [&] { return client.readVars(addrs, Variables, values) == 0 && values[5] == 20005 % 65536; };
    window(WarmUpMs, modbusTrip);
    window(WarmUpMs, linkTrip);
    // Short turns, the first of each pair alternating, so a drift of the
    // machine's load falls on both alike.
    const int turns = qMax(3, seconds * 1000 / WindowMs);
    std::vector<Figure> reference;
    std::vector<Figure> linkpump;
    bool ok = true;
    for (int i = 0; i < turns && ok; ++i) {
        for (int k = 0; k < 2; ++k) {
            const bool modbusTurn = (i + k) % 2 == 0;
            const Figure f = modbusTurn ? window(WindowMs, modbusTrip) : window(WindowMs, linkTrip);
            (modbusTurn ? reference : linkpump).push_back(f);
            ok = ok && f.rate > 0;
        }
    }
    client.tcpDisconnect();
    modbus_close(ctx);
    modbus_free(ctx);
    if (!ok) {
        std::fprintf(stderr, "bench_linkpump: a round trip failed\n");
        return false;
    }
    std::printf("  %d turns of %d ms each, medians:\n", turns, WindowMs);
    printFigures("libmodbus modbus_read_registers (6 registers):", reference);
    printFigures("Linkpump readVars, blocking (6 variables):", linkpump);
    std::vector<double> ratios;
    for (size_t i = 0; i < linkpump.size(); ++i)
        ratios.push_back(linkpump[i].rate / reference[i].rate);
    const double ratio = median(ratios);
    std::printf("  Linkpump / libmodbus: %.2f (median of the turns' ratios; goal %.2f: %s)\n", ratio, ModbusGoal,
                benchkit::verdict(ratio >= ModbusGoal));
    return true;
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
    // The CPU the round trips share, chosen from the caller's set before the
    // peers fork.
    const int cpu = benchkit::pinToOneCpu();
    benchkit::unpin();
    const pid_t peers = startPeers(QStringList{host} + fleetHosts, counters, cpu);
    if (peers < 0)
        return 1;

    QCoreApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    const bool pinned = cpu >= 0 && benchkit::pinToOneCpu() == cpu;
    if (pinned)
        std::printf("Round trips on %s, %d s each, client and peers on CPU %d\n", qPrintable(host), seconds, cpu);
    else
        std::printf("Round trips on %s, %d s each (not pinned)\n", qPrintable(host), seconds);
    const bool trips = roundTrips(host, seconds);

    benchkit::unpin();
    std::printf("%d controllers on %s and the %d addresses after it, %d s, on the caller's CPUs\n", controllers,
                qPrintable(fleetHosts.first()), controllers - 1, seconds);
    const bool polled = fleet(fleetHosts, seconds, counters);
    stopPeers(peers);
    return trips && polled ? 0 : 1;
}
