// Reads per second of the Modbus master on the users' unlucky lines, each
// beside the same master on a clean line in the same run: over a pty (RTU)
// and on loopback (TCP) against the scripted slave of the tests, which runs
// in this process so that its cost falls on every line alike; the wait time
// 20 ms as the link page sets it, five rows. Per line: read replies taken
// per second and their share of the clean line's, the updates a minute of
// a cell whose register the slave changes every 50 ms and the longest time
// it went without one, the samples of a fixed register's cell that showed
// a value it does not hold, and the share of samples in which the master
// said it waits (values marked as last read). The clean figure is the mean
// of one run before and one after the lines. Devices a little uneven (now
// and then two to five times their usual delay, or 20 to 300 ms at random)
// are measured over a pty, after 20 s of warm-up, beside nothing: their
// rate is compared with another build's. The process and socat are pinned to one CPU (taskset,
// or env CNC_BENCH_CPU), as the other round-trip benchmarks are.
//
//   bench_modbus_lines [seconds per line, default 20] [a word of the lines to run, e.g. noise]
// TCP on env CNC_TEST_HOST (default 127.0.0.2), port 1502.

#include "benchkit.h"
#include "modbuslinerig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

using linerig::runEvents;

namespace {

// Before a line is timed: reply times learned, a silent unit found.
constexpr int WarmUpMs = 8000;
// An uneven device's first slow reply comes before its spread is known: a
// copy and a quiet line that once. Its lines are timed after that.
constexpr int UnevenWarmUpMs = 20000;
// The slave changes R3 (a gateway: unit 1's R1) this often; the other
// registers stay.
constexpr int ChangeEveryMs = 50;
constexpr int SampleEveryMs = 10;

struct Line {
    const char* name;
    bool tcp;
    std::function<void(ScriptedSlave&)> set;
    // A gateway's rows: units 1, 1, 2, 2 and 3; the reads counted are
    // units 1 and 2's.
    bool gateway = false;
    int warmUpMs = WarmUpMs;
};

struct Result {
    double readsPerSecond = 0;
    double updatesPerMinute = 0;
    long longestGapMs = 0;
    int wrongSamples = 0;
    double waitingShare = 0;
};

// The line's slave and master; the master timed for `ms` once warmed up.
Result measure(const Line& line, const QString& host, int ms)
{
    Result result;
    linerig::Rig rig;
    if (!rig.start(line.tcp, host, line.gateway, line.set))
        return result;
    const int changingRow = line.gateway ? 1 : 3;
    const int changingReg = line.gateway ? 1 : 3;
    const int changingUnit = line.gateway ? 1 : -1;
    int counter = 0;
    QTimer change;
    QObject::connect(&change, &QTimer::timeout,
                     [&] { rig.slave().setRegister(changingReg, ++counter & 0x7FFF, changingUnit); });
    change.start(ChangeEveryMs);
    runEvents(line.warmUpMs);

    // Cycles from the update rate, read once a second between its updates.
    ModbusClient_K4& master = rig.master();
    long cycles = 0;
    QTimer rate;
    QObject::connect(&rate, &QTimer::timeout, [&] { cycles += master.varValue(master.updateRateKey()); });
    QTimer::singleShot(ModbusClient_K4::FpsPeriodMs / 2, &rate, [&rate] { rate.start(ModbusClient_K4::FpsPeriodMs); });
    QElapsedTimer clock;
    clock.start();
    qint64 lastUpdate = 0;
    int lastShown = -1;
    long updates = 0;
    long samples = 0;
    long waiting = 0;
    QTimer sample;
    QObject::connect(&sample, &QTimer::timeout, [&] {
        int value = 0;
        if (master.heldValue(linerig::Rig::key(changingRow), &value) && value != lastShown) {
            result.longestGapMs = qMax<long>(result.longestGapMs, long(clock.elapsed() - lastUpdate));
            lastUpdate = clock.elapsed();
            lastShown = value;
            ++updates;
        }
        // Row 2 holds a register that does not change.
        if (master.heldValue(linerig::Rig::key(2), &value) && value != linerig::Registers.value(2))
            ++result.wrongSamples;
        ++samples;
        waiting += rig.state() == ModbusClient_K4::Waiting;
    });
    sample.start(SampleEveryMs);
    runEvents(ms);
    result.longestGapMs = qMax<long>(result.longestGapMs, long(clock.elapsed() - lastUpdate));
    const int readsPerCycle = line.gateway ? 4 : linerig::Rows;
    result.readsPerSecond = cycles * readsPerCycle * 1000.0 / clock.elapsed();
    result.updatesPerMinute = updates * 60000.0 / clock.elapsed();
    result.waitingShare = samples > 0 ? double(waiting) / samples : 0;
    master.stop();
    return result;
}

void printLine(const char* name, const Result& r, double clean, const char* goal = nullptr, bool met = true)
{
    std::printf("  %-44s %6.1f reads/s", name, r.readsPerSecond);
    if (clean > 0)
        std::printf("  %5.1f %% of clean", 100 * r.readsPerSecond / clean);
    std::printf("  %6.0f updates/min  longest gap %6ld ms  wrong %d  waiting %4.1f %%", r.updatesPerMinute,
                r.longestGapMs, r.wrongSamples, 100 * r.waitingShare);
    if (goal)
        std::printf("  goal %s: %s", goal, benchkit::verdict(met));
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("regbridge.modbus.debug=false"));
    const int seconds = argc > 1 ? qMax(1, std::atoi(argv[1])) : 20;
    const QByteArray only = argc > 2 ? QByteArray(argv[2]) : QByteArray();
    const QByteArray hostEnv = qgetenv("CNC_TEST_HOST");
    const QString host = hostEnv.isEmpty() ? QStringLiteral("127.0.0.2") : QString::fromLatin1(hostEnv);
    // socat inherits the CPU.
    const int cpu = benchkit::pinToOneCpu();
    std::printf("Modbus master on unlucky lines, %d s each after %d s of warm-up, wait time %d ms", seconds,
                WarmUpMs / 1000, linerig::WaitTimeMs);
    if (cpu >= 0)
        std::printf("; pinned to CPU %d\n", cpu);
    else
        std::printf(" (not pinned)\n");

    const auto none = [](ScriptedSlave&) {};
    const auto lost = [](double chance) { return [chance](ScriptedSlave& s) { s.setLoss(chance, 7); }; };
    const auto chosen = [&only](const Line& line) { return only.isEmpty() || QByteArray(line.name).contains(only); };
    for (bool tcp : {false, true}) {
        const Line clean{tcp ? "tcp clean" : "rtu clean", tcp, none};
        QList<QPair<Line, Result>> lines;
        QList<Line> unlucky{{tcp ? "tcp 1 % lost" : "rtu 1 % lost", tcp, lost(0.01)},
                            {tcp ? "tcp 10 % lost" : "rtu 10 % lost", tcp, lost(0.1)}};
        if (!tcp) {
            unlucky << Line{"rtu stray byte after each reply", tcp,
                            [](ScriptedSlave& s) { s.setStrayByteAfterReplies(true); }}
                    << Line{"rtu noise byte every 100-500 ms", tcp,
                            [](ScriptedSlave& s) { s.setNoise(ScriptedSlave::NoiseByte, 100, 500, 3); }}
                    << Line{"rtu another station's frame every 100-500 ms", tcp,
                            [](ScriptedSlave& s) { s.setNoise(ScriptedSlave::OtherStationFrame, 100, 500, 3); }};
        }
        if (std::none_of(unlucky.cbegin(), unlucky.cend(), chosen))
            continue;
        const Result before = measure(clean, host, seconds * 1000);
        for (const Line& line : qAsConst(unlucky)) {
            if (chosen(line))
                lines << qMakePair(line, measure(line, host, seconds * 1000));
        }
        const Result after = measure(clean, host, seconds * 1000);
        Result mean = before;
        mean.readsPerSecond = (before.readsPerSecond + after.readsPerSecond) / 2;
        mean.longestGapMs = qMax(before.longestGapMs, after.longestGapMs);
        mean.wrongSamples = before.wrongSamples + after.wrongSamples;
        printLine(clean.name, mean, mean.readsPerSecond);
        for (const auto& line : qAsConst(lines)) {
            const QByteArray name(line.first.name);
            const double share = mean.readsPerSecond > 0 ? line.second.readsPerSecond / mean.readsPerSecond : 0;
            if (name.contains("1 %"))
                printLine(line.first.name, line.second, mean.readsPerSecond, ">= 80 % of clean", share >= 0.8);
            else if (name.contains("10 %"))
                printLine(line.first.name, line.second, mean.readsPerSecond, ">= 20 updates/min",
                          line.second.updatesPerMinute >= 20);
            else
                printLine(line.first.name, line.second, mean.readsPerSecond, ">= 50 % of clean", share >= 0.5);
        }
    }
    // Devices a little uneven, one request after the other.
    const QList<Line> uneven{
        {"rtu uneven: 100 ms, 300 ms every 3 s", false,
         [](ScriptedSlave& s) {
             s.setLag(100, false, true);
             s.setSpikes(300, 3000);
         },
         false, UnevenWarmUpMs},
        {"rtu uneven: 300 ms, 1.5 s every 4 s", false,
         [](ScriptedSlave& s) {
             s.setLag(300, false, true);
             s.setSpikes(1500, 4000);
         },
         false, UnevenWarmUpMs},
        {"rtu uneven: 20-300 ms at random", false, [](ScriptedSlave& s) { s.setRandomLag(20, 300, 5); }, false,
         UnevenWarmUpMs}};
    for (const Line& line : uneven) {
        if (chosen(line))
            printLine(line.name, measure(line, host, seconds * 1000), 0);
    }
    if (!only.isEmpty() && !QByteArray("tcp gateway").contains(only))
        return 0;
    // A gateway: units 1 and 2's reads while unit 3 answers, and while it
    // is silent (found silent during the warm-up).
    const Line gateway{"tcp gateway, every unit answers", true, none, true};
    const Line unitSilent{"tcp gateway, unit 3 silent", true, [](ScriptedSlave& s) { s.silentUnits.insert(3); }, true};
    const Result all = measure(gateway, host, seconds * 1000);
    const Result silent = measure(unitSilent, host, seconds * 1000);
    printLine(gateway.name, all, all.readsPerSecond);
    printLine(unitSilent.name, silent, all.readsPerSecond, ">= 80 % of units 1 and 2's reads",
              all.readsPerSecond > 0 && silent.readsPerSecond >= 0.8 * all.readsPerSecond);
    return 0;
}
