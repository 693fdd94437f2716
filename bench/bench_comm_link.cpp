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

#include "benchkit.h"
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

#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace benchkit;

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

// Runs one trip at a time until warm-up and window are over.
Window timeLoop(int seconds, const std::function<bool()>& trip)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kWarmUpMs) {
        if (!trip())
            return {};
    }
    const Meter meter;
    long trips = 0;
    clock.restart();
    while (clock.elapsed() < seconds * 1000) {
        if (!trip())
            return {};
        ++trips;
    }
    return meter.finish(trips);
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
    socket.write(request);
    return runEventLoop(kWarmUpMs, seconds, [&] { return trips; }).figure();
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
        w = runEventLoop(kWarmUpMs, seconds, [&] { return analyzer->replies; });
        machine.resetState();
        channel.close();
    }
    delete protocol;
    delete analyzer;
    return w.figure();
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
    const Figure c = pingPong(host, kFastPort, linkRequest(), linkReplySize(), seconds);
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
    const Figure raw = pingPong(sim.host(), CncSim::protocolPort, linkRequest(), linkReplySize(), seconds);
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
