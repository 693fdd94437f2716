// A Modbus slave built on libmodbus, the independent peer of the Modbus
// master's tests and benchmark.
//
//   modbus_peer tcp HOST PORT
//   modbus_peer rtu DEVICE STATION
//
// Serves 100 holding registers (0 to 99); other registers get libmodbus's
// exception reply. Prints "ready" once it listens, then answers one line per
// command read from stdin: "set REG VALUE" -> "ok", "get REG" -> the value,
// "count" -> the number of requests served, "refuse REG CODE" -> "ok": from
// then on writes to REG get the exception reply CODE (0: taken again).
// Exits when stdin closes.

#include <modbus.h>

#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

constexpr int RegisterCount = 100;

modbus_mapping_t* mapping = nullptr;
long served = 0;
// Exception codes for writes to each register; 0 takes the write.
int refusedWrites[RegisterCount] = {};

// One stdin command; false when stdin has closed.
bool runCommand()
{
    char line[128];
    if (!std::fgets(line, sizeof line, stdin))
        return false;
    int reg = 0;
    int value = 0;
    if (std::sscanf(line, "set %d %d", &reg, &value) == 2 && reg >= 0 && reg < RegisterCount) {
        mapping->tab_registers[reg] = uint16_t(value);
        std::puts("ok");
    } else if (std::sscanf(line, "get %d", &reg) == 1 && reg >= 0 && reg < RegisterCount) {
        std::printf("%d\n", mapping->tab_registers[reg]);
    } else if (std::sscanf(line, "refuse %d %d", &reg, &value) == 2 && reg >= 0 && reg < RegisterCount) {
        refusedWrites[reg] = value;
        std::puts("ok");
    } else if (std::strncmp(line, "count", 5) == 0) {
        std::printf("%ld\n", served);
    } else {
        std::puts("error");
    }
    std::fflush(stdout);
    return true;
}

// Reads one request on the context's current socket and answers it; false
// when the peer has gone.
bool serveOne(modbus_t* ctx)
{
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    const int rc = modbus_receive(ctx, query);
    if (rc > 0) {
        const int at = modbus_get_header_length(ctx);
        const int reg = query[at + 1] << 8 | query[at + 2];
        if (query[at] == MODBUS_FC_WRITE_SINGLE_REGISTER && reg < RegisterCount && refusedWrites[reg] != 0)
            modbus_reply_exception(ctx, query, unsigned(refusedWrites[reg]));
        else
            modbus_reply(ctx, query, rc, mapping);
        ++served;
        return true;
    }
    // 0: a request for another station; -1 with a bad CRC: skipped.
    return rc == 0 || errno == EMBBADCRC;
}

int serveTcp(const char* host, int port)
{
    modbus_t* ctx = modbus_new_tcp(host, port);
    const int listener = ctx ? modbus_tcp_listen(ctx, 4) : -1;
    if (listener < 0) {
        std::fprintf(stderr, "modbus_peer: cannot listen on %s:%d: %s\n", host, port, modbus_strerror(errno));
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    std::set<int> clients;
    for (;;) {
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(STDIN_FILENO, &fds);
        FD_SET(listener, &fds);
        int top = listener;
        for (int c : clients) {
            FD_SET(c, &fds);
            top = c > top ? c : top;
        }
        if (select(top + 1, &fds, nullptr, nullptr, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (FD_ISSET(STDIN_FILENO, &fds) && !runCommand())
            break;
        if (FD_ISSET(listener, &fds)) {
            int s = listener;
            const int client = modbus_tcp_accept(ctx, &s);
            if (client >= 0)
                clients.insert(client);
        }
        for (auto it = clients.begin(); it != clients.end();) {
            if (FD_ISSET(*it, &fds)) {
                modbus_set_socket(ctx, *it);
                if (!serveOne(ctx)) {
                    close(*it);
                    it = clients.erase(it);
                    continue;
                }
            }
            ++it;
        }
    }
    for (int c : clients)
        close(c);
    close(listener);
    modbus_free(ctx);
    return 0;
}

int serveRtu(const char* device, int station)
{
    modbus_t* ctx = modbus_new_rtu(device, 115200, 'N', 8, 1);
    if (!ctx || modbus_set_slave(ctx, station) < 0 || modbus_connect(ctx) < 0) {
        std::fprintf(stderr, "modbus_peer: cannot open %s: %s\n", device, modbus_strerror(errno));
        return 1;
    }
    // Requests sent while no slave listened are not answered late.
    modbus_flush(ctx);
    const int fd = modbus_get_socket(ctx);
    std::puts("ready");
    std::fflush(stdout);
    for (;;) {
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(STDIN_FILENO, &fds);
        FD_SET(fd, &fds);
        if (select(fd + 1, &fds, nullptr, nullptr, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (FD_ISSET(STDIN_FILENO, &fds) && !runCommand())
            break;
        if (FD_ISSET(fd, &fds))
            serveOne(ctx);
    }
    modbus_close(ctx);
    modbus_free(ctx);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4 || (std::strcmp(argv[1], "tcp") != 0 && std::strcmp(argv[1], "rtu") != 0)) {
        std::fprintf(stderr, "usage: modbus_peer tcp HOST PORT | rtu DEVICE STATION\n");
        return 2;
    }
    mapping = modbus_mapping_new(0, 0, RegisterCount, 0);
    const int rc = std::strcmp(argv[1], "tcp") == 0 ? serveTcp(argv[2], std::atoi(argv[3]))
                                                     : serveRtu(argv[2], std::atoi(argv[3]));
    modbus_mapping_free(mapping);
    return rc;
}
