// Poll transactions per second of the Modbus master against the libmodbus
// slave, beside libmodbus's own client doing the same one-register reads on
// the same slave in the same run. The two take turns in short windows, so
// load that drifts falls on both alike, and the medians are reported. Client
// and slave run on one CPU (a request/reply across CPUs measures the
// machine's wake-ups): the caller's choice (taskset, env CNC_BENCH_CPU),
// else the last CPU this process may use. The client's CPU time per
// transaction is reported beside the rate. Before each turn the slave's
// registers take new values; a turn whose client read other values (or
// whose master left polling) ends the benchmark with exit code 1.
//
//   bench_modbus_poll [seconds per figure, default 3] [registers, default 10]
// The slave listens on env CNC_TEST_HOST (default 127.0.0.2), port 1502.

#include "benchkit.h"
#include "modbusclient_k4.h"
#include "modbuspeer.h"

#include <modbus.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int Port = 1502;
// Each turn of each client; the figure's seconds are split into turns.
constexpr int WindowMs = 500;
constexpr int WarmUpMs = 100;
// The master's variables: register n under key FirstKey + n.
constexpr int FirstKey = 1000;

ModbusClient_K4::Settings masterSettings(const QString& host, int registers)
{
    ModbusClient_K4::Settings s;
    s.tcpEnable = true;
    s.ipAddress = host;
    s.tcpPort = Port;
    s.waitTime = 0;
    for (int n = 0; n < registers; ++n) {
        ModbusClient_K4::MapRow row;
        row.varAddress = FirstKey + n;
        row.regs = QStringLiteral("R%1").arg(n);
        s.rows.append(row);
    }
    return s;
}

// Register n's value in a turn: the high byte never equals the low one, so a
// swapped pair shows, and its top bit is set, so a sign taken shows too.
int registerValue(int turn, int n)
{
    return (0x80 + turn % 0x40) << 8 | (n + 1);
}

bool setRegisters(ModbusPeer& peer, int turn, int registers)
{
    for (int n = 0; n < registers; ++n)
        if (!peer.setRegister(n, registerValue(turn, n)))
            return false;
    return true;
}

// Whether the master polls and holds this turn's values, said on stderr if not.
bool masterValuesRight(const ModbusClient_K4& master, int turn, int registers)
{
    const int state = master.varValue(master.linkStateKey());
    if (state != ModbusClient_K4::Polling) {
        std::fprintf(stderr, "bench_modbus_poll: turn %d: the master's link state is %d, not polling\n", turn, state);
        return false;
    }
    for (int n = 0; n < registers; ++n) {
        const int got = master.varValue(FirstKey + n);
        if (got != registerValue(turn, n)) {
            std::fprintf(stderr, "bench_modbus_poll: turn %d: the master holds %#x for register %d, the slave %#x\n",
                         turn, unsigned(got), n, unsigned(registerValue(turn, n)));
            return false;
        }
    }
    return true;
}

void runEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// One turn of the master: connected and warmed up outside the window. An
// empty window when it did not poll or read wrong values.
benchkit::Window masterWindow(ModbusPeer& peer, const ModbusClient_K4::Settings& settings, int turn)
{
    ModbusClient_K4 master;
    if (!master.start(settings))
        return {};
    runEvents(WarmUpMs);
    const long before = peer.requestCount();
    const benchkit::Meter meter;
    runEvents(WindowMs);
    benchkit::Window window = meter.finish(0);
    window.trips = peer.requestCount() - before;
    const bool right = masterValuesRight(master, turn, settings.rows.size());
    master.stop();
    return right ? window : benchkit::Window();
}

// One turn of libmodbus's client on its open connection; an empty window
// when a read fails or reads a wrong value.
benchkit::Window libmodbusWindow(modbus_t* ctx, int turn, int registers)
{
    uint16_t value = 0;
    long trips = 0;
    QElapsedTimer clock;
    clock.start();
    const benchkit::Meter meter;
    for (int reg = 0; clock.elapsed() < WindowMs; reg = (reg + 1) % registers) {
        if (modbus_read_registers(ctx, reg, 1, &value) != 1)
            return {};
        if (value != registerValue(turn, reg)) {
            std::fprintf(stderr, "bench_modbus_poll: turn %d: libmodbus read %#x for register %d, the slave holds %#x\n",
                         turn, unsigned(value), reg, unsigned(registerValue(turn, reg)));
            return {};
        }
        ++trips;
    }
    return meter.finish(trips);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (!benchkit::allocationCounterWorks())
        return 1;
    QLoggingCategory::setFilterRules(QStringLiteral("regbridge.modbus.debug=false"));
    const int seconds = argc > 1 ? qMax(1, std::atoi(argv[1])) : 3;
    const int registers = argc > 2 ? qBound(1, std::atoi(argv[2]), ModbusPeer::RegisterCount) : 10;
    const QByteArray hostEnv = qgetenv("CNC_TEST_HOST");
    const QString host = hostEnv.isEmpty() ? QStringLiteral("127.0.0.2") : QString::fromLatin1(hostEnv);

    // The slave inherits the CPU.
    const int cpu = benchkit::pinToOneCpu();
    ModbusPeer peer;
    if (!peer.startTcp(host, Port)) {
        std::fprintf(stderr, "bench_modbus_poll: the libmodbus slave did not start on %s:%d\n", qPrintable(host), Port);
        return 1;
    }
    modbus_t* ctx = modbus_new_tcp(qPrintable(host), Port);
    if (!ctx || modbus_connect(ctx) < 0) {
        std::fprintf(stderr, "bench_modbus_poll: libmodbus client: %s\n", modbus_strerror(errno));
        modbus_free(ctx);
        return 1;
    }
    const ModbusClient_K4::Settings settings = masterSettings(host, registers);
    const int turns = qMax(3, seconds * 1000 / WindowMs);
    std::printf("Modbus TCP polls of %d single registers against the libmodbus slave on %s, %d turns of %d ms each, "
                "alternating, medians",
                registers, qPrintable(host), turns, WindowMs);
    if (cpu >= 0)
        std::printf("; client and slave on CPU %d\n", cpu);
    else
        std::printf(" (not pinned)\n");

    std::vector<benchkit::Figure> reference, master;
    for (int turn = 0; turn < turns; ++turn) {
        // The order alternates too, so neither always runs first.
        const bool masterFirst = turn % 2 == 1;
        if (!setRegisters(peer, turn, registers)) {
            std::fprintf(stderr, "bench_modbus_poll: the slave did not take its register values\n");
            return 1;
        }
        if (masterFirst)
            master.push_back(masterWindow(peer, settings, turn).figure());
        reference.push_back(libmodbusWindow(ctx, turn, registers).figure());
        if (!masterFirst)
            master.push_back(masterWindow(peer, settings, turn).figure());
        if (master.back().rate <= 0 || reference.back().rate <= 0) {
            std::fprintf(stderr, "bench_modbus_poll: turn %d failed\n", turn);
            return 1;
        }
    }
    modbus_close(ctx);
    modbus_free(ctx);

    const benchkit::Figure ref = benchkit::medians(reference);
    const benchkit::Figure own = benchkit::medians(master);
    benchkit::printFigure("libmodbus client (reference)", ref);
    benchkit::printFigure("ModbusClient_K4, wait 0", own, ref, "libmodbus");
    std::printf("  ModbusClient_K4: goal >= 100 %% of libmodbus's rate: %s\n", benchkit::verdict(own.rate >= ref.rate));
    return 0;
}
