#include "benchsys.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace benchkit {

namespace {
// The CPUs the caller allowed (taskset), as found by the first pinToOneCpu.
cpu_set_t callerCpus;
bool callerCpusKnown = false;

int pinTo(int cpu)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
}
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
    bool ok = false;
    const int wanted = qEnvironmentVariableIntValue("CNC_BENCH_CPU", &ok);
    if (ok && wanted >= 0 && wanted < CPU_SETSIZE && CPU_ISSET(wanted, &allowed))
        cpu = wanted;
    for (int c = CPU_SETSIZE - 1; cpu < 0 && c >= 0; --c)
        if (CPU_ISSET(c, &allowed))
            cpu = c;
    return cpu < 0 ? -1 : pinTo(cpu);
}

void unpin()
{
    // Back to the caller's CPU set, not every CPU of the machine.
    if (callerCpusKnown)
        sched_setaffinity(0, sizeof callerCpus, &callerCpus);
}

int pinToOtherCpu(int cpu)
{
    for (int c = CPU_SETSIZE - 1; callerCpusKnown && c >= 0; --c) {
        if (c != cpu && CPU_ISSET(c, &callerCpus))
            return pinTo(c);
    }
    return -1;
}

int connectBlocking(const QString& host, int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, qPrintable(host), &address.sin_addr);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // The system call itself: a library the benchmark links (the console
    // links some) may export its own `connect`.
    if (syscall(SYS_connect, fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

const char* verdict(bool met)
{
    return met ? "met" : "NOT MET";
}

}  // namespace benchkit
