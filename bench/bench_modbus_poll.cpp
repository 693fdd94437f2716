// Poll transactions per second of the Modbus master against the libmodbus
// slave, beside libmodbus's own client doing the same one-register reads on
// the same slave in the same run. Both clients and the slave run pinned to
// one CPU (a request/reply across CPUs measures the machine's wake-ups), and
// the client's CPU time per transaction is reported beside the rate.
//
//   bench_modbus_poll [seconds per figure, default 3] [registers, default 10]
// The slave listens on env CNC_TEST_HOST (default 127.0.0.2), port 1502.

#include "cpuclock.h"
#include "modbusclient_k4.h"
#include "modbuspeer.h"

#include <modbus.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLoggingCategory>
#include <QSettings>
#include <QTimer>

#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int Port = 1502;

struct Figure {
    double rate = 0;
    double cpuMicros = 0;
};

// Measures `run` by the slave's request count and this process's CPU time.
template <typename Run>
Figure measure(ModbusPeer& peer, Run run)
{
    const long before = peer.requestCount();
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    run();
    const double elapsed = clock.elapsed() / 1000.0;
    const double cpu = cpuSeconds() - cpuBefore;
    const long requests = peer.requestCount() - before;
    Figure f;
    if (requests > 0 && elapsed > 0) {
        f.rate = requests / elapsed;
        f.cpuMicros = cpu * 1e6 / requests;
    }
    return f;
}

void writeMasterSettings(const QString& host, int registers)
{
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/stdMdbusClient.ini");
    QFile::remove(path);
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue("Device1/COM/TcpPar/enable", true);
    settings.setValue("Device1/COM/TcpPar/ipAddress", host);
    settings.setValue("Device1/COM/TcpPar/port", Port);
    settings.setValue("Device1/COM/CtrlPar/waitTime", 0);
    settings.setValue("Device1/RegMap/Gernal/maxRow", registers);
    for (int n = 0; n < registers; ++n) {
        settings.setValue(QStringLiteral("Device1/RegMap/Row%1/VarAddress").arg(n), 1000 + n);
        settings.setValue(QStringLiteral("Device1/RegMap/Row%1/MdRegAddress").arg(n), QStringLiteral("R%1").arg(n));
    }
}

bool runMaster(int seconds)
{
    ModbusClient_K4 master;
    if (!master.start())
        return false;
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    master.stop();
    return true;
}

bool runLibmodbus(const QString& host, int registers, int seconds)
{
    modbus_t* ctx = modbus_new_tcp(qPrintable(host), Port);
    if (!ctx || modbus_connect(ctx) < 0) {
        std::fprintf(stderr, "bench_modbus_poll: libmodbus client: %s\n", modbus_strerror(errno));
        modbus_free(ctx);
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    uint16_t value = 0;
    for (int reg = 0; clock.elapsed() < seconds * 1000; reg = (reg + 1) % registers) {
        if (modbus_read_registers(ctx, reg, 1, &value) != 1)
            break;
    }
    modbus_close(ctx);
    modbus_free(ctx);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("regbridge.modbus.debug=false"));
    const int seconds = argc > 1 ? qMax(1, std::atoi(argv[1])) : 3;
    const int registers = argc > 2 ? qBound(1, std::atoi(argv[2]), ModbusPeer::RegisterCount) : 10;
    const QByteArray hostEnv = qgetenv("CNC_TEST_HOST");
    const QString host = hostEnv.isEmpty() ? QStringLiteral("127.0.0.2") : QString::fromLatin1(hostEnv);

    // The slave inherits the CPU.
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    CPU_SET(0, &cpus);
    const bool pinned = sched_setaffinity(0, sizeof cpus, &cpus) == 0;

    ModbusPeer peer;
    if (!peer.startTcp(host, Port)) {
        std::fprintf(stderr, "bench_modbus_poll: the libmodbus slave did not start on %s:%d\n", qPrintable(host), Port);
        return 1;
    }
    writeMasterSettings(host, registers);
    std::printf("Modbus TCP polls of %d single registers against the libmodbus slave on %s, %d s each%s\n", registers,
                qPrintable(host), seconds, pinned ? ", client and slave on CPU 0" : " (not pinned)");

    const Figure reference = measure(peer, [&] { runLibmodbus(host, registers, seconds); });
    std::printf("  libmodbus client        %8.0f transactions/s  %6.1f us CPU each  (reference)\n", reference.rate,
                reference.cpuMicros);
    const Figure master = measure(peer, [&] { runMaster(seconds); });
    std::printf("  ModbusClient_K4, wait 0 %8.0f transactions/s  %6.1f us CPU each  (%.0f %% of the reference)\n",
                master.rate, master.cpuMicros, reference.rate > 0 ? 100.0 * master.rate / reference.rate : 0.0);
    return reference.rate > 0 && master.rate > 0 ? 0 : 1;
}
