// Poll round trips per second through the console link (TCP channel, frame
// layer, request machine, analyzer) against the simulator, beside a raw
// socket ping-pong with the same simulator and the same request bytes.
//
//   bench_comm_link [seconds per figure, default 3]
// The simulator runs on env CNC_TEST_HOST (default 127.0.0.2).

#include "cncsim.h"
#include "nautocommmachine.h"
#include "nmdpduanalyzer.h"
#include "nprotocol.h"
#include "ntcpclient.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>

namespace {

const VarAddressList kAddresses = {1020222, 1020210, 1032242, 1020240, 1020241, 1020242};

class CountingAnalyzer : public NClientMdPduAnalyzer
{
public:
    int replies = 0;

protected:
    void notify(char, int) override { ++replies; }
    VarAddressList addressList() override { return kAddresses; }
    QByteArray nextChunk(bool) override { return QByteArray(); }
    void transferEnd() override {}
};

// Blocking request/reply on a plain socket: the floor the link is measured
// against.
double rawPingPong(const QString& host, int seconds)
{
    NModbusProtocol protocol;
    const QByteArray request = protocol.pack(PduBuilder().makeReadChannelVars(kAddresses, 1));
    const int replySize = 7 + 3 + 4 * kAddresses.size();
    QTcpSocket socket;
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket.connectToHost(host, CncSim::protocolPort);
    if (!socket.waitForConnected(3000))
        return 0;
    int trips = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000) {
        socket.write(request);
        socket.flush();
        int got = 0;
        while (got < replySize && socket.waitForReadyRead(3000))
            got += int(socket.readAll().size());
        if (got < replySize)
            return 0;
        ++trips;
    }
    return trips * 1000.0 / clock.elapsed();
}

double linkPolls(const QString& host, int maxFps, int seconds)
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
    channel.setParameters(CncSim::protocolPort, host.toLatin1().constData());
    channel.setMaxFps(maxFps);
    double rate = 0;
    if (channel.open()) {
        QByteArray first = PduBuilder().makeReadChannelVars(kAddresses, 1);
        machine.sendPdu(first);
        QElapsedTimer clock;
        clock.start();
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        rate = analyzer->replies * 1000.0 / clock.elapsed();
        machine.resetState();
        channel.close();
    }
    delete protocol;
    delete analyzer;
    return rate;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? qMax(1, atoi(argv[1])) : 3;
    if (qEnvironmentVariableIsEmpty("CNCSIM"))
        qputenv("CNCSIM", CNCSIM_PATH);
    if (qEnvironmentVariableIsEmpty("CNCSIM_PYTHON"))
        qputenv("CNCSIM_PYTHON", CNCSIM_PYTHON_PATH);
    CncSim sim;
    if (!sim.start()) {
        std::fprintf(stderr, "bench_comm_link: the simulator did not start\n");
        return 1;
    }
    std::printf("console link poll round trips against cncsim on %s, %d values per poll, %d s each\n",
                qPrintable(sim.host()), int(kAddresses.size()), seconds);
    const double raw = rawPingPong(sim.host(), seconds);
    std::printf("  raw socket ping-pong          %8.0f /s  (reference)\n", raw);
    const struct {
        const char* name;
        int maxFps;
    } runs[] = {{"link, MaxFPS 1000 (1 ms)", 1000}, {"link, MaxFPS 500 (2 ms)", 500}, {"link, MaxFPS 300 (3 ms)", 300}};
    for (const auto& run : runs) {
        const double polls = linkPolls(sim.host(), run.maxFps, seconds);
        std::printf("  %-28s %8.0f /s  (%.0f %% of raw)\n", run.name, polls, raw > 0 ? 100.0 * polls / raw : 0.0);
    }
    std::printf("  (sends are held back only above 2 ms, so MaxFPS 1000 and 500 both write at once)\n");
    return 0;
}
