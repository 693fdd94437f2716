// Poll round trips through the console link (TCP channel, frame layer,
// request machine, analyzer), measured two ways:
//  - against a small C++ peer, peer and client pinned to one CPU, unthrottled,
//    beside a plain C socket ping-pong, a QTcpSocket ping-pong and libmodbus
//    reading 6 registers from a peer of the same kind in the same run: round
//    trips per second, the client's CPU time and heap allocations per round
//    trip;
//  - against the simulator, unpinned, beside a raw socket ping-pong.
// Each client keeps its connection and its own peer; they take turns in short
// windows, the order rotating every round, and each figure is the median of
// its windows. Every reply the link decodes must hold the values the peer
// holds (the fast peer answers each address with itself), else the run fails.
//
//   bench_comm_link [seconds per figure, default 3] [fast|sim|link]
// "link" runs only the link against the fast peer (for profiling). The peers
// listen on env CNC_TEST_HOST (default 127.0.0.2), ports 60100 to 60103; env
// CNC_BENCH_CPU picks the CPU (default: the last one this process may use).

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

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

using namespace benchkit;

namespace {

// The fast peers: the link's, then one per reference.
constexpr int kLinkPort = 60100;
constexpr int kCPort = 60101;
constexpr int kQtPort = 60102;
constexpr int kModbusPort = 60103;
// The link polls at least as fast as libmodbus reads as many registers.
constexpr double kModbusGoal = 1.0;
constexpr int kWarmUpMs = 300;
// One turn of one client. A client driven by the event loop stands still
// during the others' turns: together they stay below the link's reply time
// limit (1 s), past which it would send again.
constexpr int kWindowMs = 250;
const VarAddressList kAddresses = {1020222, 1020210, 1032242, 1020240, 1020241, 1020242};
// What the simulator is given to hold at kAddresses.
const QList<int32_t> kSimValues = {777, 42, 0x10000, -123456, 2147483647, -2147483647 - 1};
constexpr int kRegisters = 6;

class CountingAnalyzer : public NClientMdPduAnalyzer
{
public:
    explicit CountingAnalyzer(const QList<int32_t>& expected) : m_expected(expected) {}

    long replies = 0;
    long wrong = 0;

protected:
    void notify(char, int) override
    {
        ++replies;
        if (values() != m_expected)
            ++wrong;
    }
    VarAddressList addressList() override { return kAddresses; }
    QByteArray nextChunk(bool) override { return QByteArray(); }
    void transferEnd() override {}

private:
    const QList<int32_t> m_expected;
};

QByteArray linkRequest()
{
    NModbusProtocol protocol;
    return protocol.pack(PduBuilder().makeReadChannelVars(kAddresses, 1));
}

int linkReplySize()
{
    return NModbusProtocol::TcpHeaderSize + 3 + 4 * int(kAddresses.size());
}

// One client of the comparison, connected once and then timed in windows.
class Side
{
public:
    virtual ~Side() = default;
    virtual bool connected() const = 0;
    // Round trips for ms; an empty window when the client failed.
    virtual Window window(int ms) = 0;
    // Why the client's data was wrong, or empty.
    virtual QString fault() const { return QString(); }
};

class CSide : public Side
{
public:
    CSide(const QString& host, int port) : m_fd(connectBlocking(host, port)) {}
    ~CSide() override
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool connected() const override { return m_fd >= 0; }
    Window window(int ms) override { return pingPong(m_fd, m_request, m_replySize, ms); }

private:
    const int m_fd;
    const QByteArray m_request = linkRequest();
    const int m_replySize = linkReplySize();
};

class ModbusSide : public Side
{
public:
    ModbusSide(const QString& host, int port) : m_ctx(modbus_new_tcp(qPrintable(host), port))
    {
        m_connected = m_ctx && modbus_connect(m_ctx) == 0;
    }
    ~ModbusSide() override
    {
        if (m_ctx) {
            modbus_close(m_ctx);
            modbus_free(m_ctx);
        }
    }
    bool connected() const override { return m_connected; }
    Window window(int ms) override
    {
        uint16_t registers[kRegisters];
        const Meter meter;
        QElapsedTimer clock;
        clock.start();
        long trips = 0;
        while (clock.elapsed() < ms) {
            if (modbus_read_registers(m_ctx, 0, kRegisters, registers) != kRegisters)
                return {};
            ++trips;
        }
        return meter.finish(trips);
    }

private:
    modbus_t* m_ctx;
    bool m_connected = false;
};

// A client driven by the event loop: while it is not in its window, the
// request its last reply asks for is held back until the next one, so it
// never runs in another client's window.
class EventSide : public Side
{
public:
    Window window(int ms) override
    {
        m_running = true;
        if (!m_held.isEmpty())
            send(std::exchange(m_held, QByteArray()));
        const Window w = runEventLoop(ms, [this] { return trips(); });
        m_running = false;
        return w;
    }

protected:
    virtual long trips() const = 0;
    virtual void send(const QByteArray& request) = 0;
    // Sends the request now, or holds it until the next window; false when
    // it took the place of one held, so that one frame fewer goes out.
    bool request(const QByteArray& frame)
    {
        if (m_running) {
            send(frame);
            return true;
        }
        const bool replaced = !m_held.isEmpty();
        m_held = frame;
        return !replaced;
    }

private:
    bool m_running = false;
    QByteArray m_held;
};

// Event-driven, as a Qt client talks: write, and on readyRead read the reply
// and write again.
class QtSide : public EventSide
{
public:
    QtSide(const QString& host, int port)
    {
        m_socket.connectToHost(host, quint16(port));
        if (!m_socket.waitForConnected(3000))
            return;
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        QObject::connect(&m_socket, &QIODevice::readyRead, [this] {
            m_got += int(m_socket.readAll().size());
            if (m_got >= m_replySize) {
                m_got = 0;
                ++m_trips;
                request(m_request);
            }
        });
        request(m_request);
    }
    bool connected() const override { return m_socket.state() == QAbstractSocket::ConnectedState; }

protected:
    long trips() const override { return m_trips; }
    void send(const QByteArray& frame) override { m_socket.write(frame); }

private:
    QTcpSocket m_socket;
    const QByteArray m_request = linkRequest();
    const int m_replySize = linkReplySize();
    int m_got = 0;
    long m_trips = 0;
};

// The link wired as the console wires it.
class LinkSide : public EventSide
{
public:
    LinkSide(const QString& host, int port, int maxFps, const QList<int32_t>& expected) : m_analyzer(expected)
    {
        m_machine.setPduAnalyzer(&m_analyzer);
        m_machine.setProtocol(&m_protocol);
        m_machine.setMode(NClientAutoCommMachine::TcpMode);
        QObject::connect(&m_channel, &NTransmissionClient::reciveDatas, &m_machine,
                         &NClientAutoCommMachine::reciveResponse, Qt::DirectConnection);
        QObject::connect(&m_machine, &NClientAutoCommMachine::sendRequest, &m_channel,
                         [this](const QByteArray& frame) {
                             if (!request(frame))
                                 m_machine.frameNotSent();
                         },
                         Qt::DirectConnection);
        m_channel.setParameters(port, host.toLatin1().constData());
        m_channel.setMaxFps(maxFps);
        m_open = m_channel.open();
        if (m_open) {
            QByteArray first = PduBuilder().makeReadChannelVars(kAddresses, 1);
            m_machine.sendPdu(first);
        }
    }
    ~LinkSide() override
    {
        m_machine.resetState();
        m_channel.close();
    }
    bool connected() const override { return m_open; }
    QString fault() const override
    {
        if (m_analyzer.wrong == 0)
            return QString();
        return QStringLiteral("%1 of %2 replies decoded to values other than the peer's")
            .arg(m_analyzer.wrong)
            .arg(m_analyzer.replies);
    }

protected:
    long trips() const override { return m_analyzer.replies; }
    void send(const QByteArray& frame) override { m_channel.write(frame); }

private:
    NModbusProtocol m_protocol;
    CountingAnalyzer m_analyzer;
    NTcpClient m_channel;
    NClientAutoCommMachine m_machine;
    bool m_open = false;
};

struct Entry {
    const char* name;
    std::unique_ptr<Side> side;
    std::vector<Figure> figures;
};

// Warms every client up, then runs them in turns for `seconds` each, the
// order rotating every round. False when a client failed or its data was
// wrong (said on stderr).
bool alternate(std::vector<Entry>& entries, int seconds)
{
    for (Entry& e : entries) {
        if (!e.side->connected()) {
            std::fprintf(stderr, "bench_comm_link: %s: not connected\n", e.name);
            return false;
        }
        e.side->window(kWarmUpMs);
    }
    const int rounds = qMax(3, seconds * 1000 / kWindowMs);
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < entries.size(); ++i) {
            Entry& e = entries[(round + i) % entries.size()];
            const Figure f = e.side->window(kWindowMs).figure();
            if (f.rate <= 0) {
                std::fprintf(stderr, "bench_comm_link: %s: no round trips in a window\n", e.name);
                return false;
            }
            e.figures.push_back(f);
        }
    }
    bool ok = true;
    for (const Entry& e : entries) {
        const QString fault = e.side->fault();
        if (!fault.isEmpty()) {
            std::fprintf(stderr, "bench_comm_link: %s: WRONG DATA: %s\n", e.name, qPrintable(fault));
            ok = false;
        }
    }
    return ok;
}

int runFast(const QString& host, int cpu, int seconds, bool linkOnly)
{
    std::vector<Entry> entries;
    if (!linkOnly) {
        entries.push_back({"C socket ping-pong", std::make_unique<CSide>(host, kCPort), {}});
        entries.push_back({"QTcpSocket ping-pong", std::make_unique<QtSide>(host, kQtPort), {}});
        entries.push_back({"libmodbus, 6 registers", std::make_unique<ModbusSide>(host, kModbusPort), {}});
    }
    entries.push_back(
        {"link, unthrottled", std::make_unique<LinkSide>(host, kLinkPort, 1000, kAddresses), {}});
    std::printf("against the fast C++ peer on %s, %d values per poll, %d s each in %d ms turns (medians), %s\n",
                qPrintable(host), int(kAddresses.size()), seconds, kWindowMs,
                cpu >= 0 ? qPrintable(QStringLiteral("peers and client on CPU %1").arg(cpu)) : "not pinned");
    if (!alternate(entries, seconds))
        return 1;
    const Figure link = medians(entries.back().figures);
    if (linkOnly) {
        printFigure("link, unthrottled", link);
        return 0;
    }
    const Figure c = medians(entries[0].figures);
    const Figure qt = medians(entries[1].figures);
    const Figure modbus = medians(entries[2].figures);
    printFigure("C socket ping-pong", c);
    printFigure("QTcpSocket ping-pong", qt, c, "C");
    printFigure("libmodbus, 6 registers", modbus, c, "C");
    printFigure("link, unthrottled", link, qt, "QTcpSocket");
    std::printf("  link: %.0f %% of libmodbus's rate (goal %.0f %%: %s)\n", 100.0 * link.rate / modbus.rate,
                100 * kModbusGoal, verdict(link.rate >= kModbusGoal * modbus.rate));
    return 0;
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
    for (int i = 0; i < kAddresses.size(); ++i) {
        if (!sim.setVar(kAddresses.at(i), kSimValues.at(i))) {
            std::fprintf(stderr, "bench_comm_link: the simulator took no values\n");
            return 1;
        }
    }
    std::vector<Entry> entries;
    entries.push_back(
        {"C socket ping-pong", std::make_unique<CSide>(sim.host(), CncSim::protocolPort), {}});
    entries.push_back({"link, MaxFPS 1000 (1 ms)",
                       std::make_unique<LinkSide>(sim.host(), CncSim::protocolPort, 1000, kSimValues), {}});
    entries.push_back({"link, MaxFPS 300 (3 ms)",
                       std::make_unique<LinkSide>(sim.host(), CncSim::protocolPort, 300, kSimValues), {}});
    std::printf("against cncsim on %s, not pinned, %d s each in %d ms turns (medians)\n", qPrintable(sim.host()),
                seconds, kWindowMs);
    if (!alternate(entries, seconds))
        return 1;
    const Figure raw = medians(entries[0].figures);
    printFigure(entries[0].name, raw);
    for (size_t i = 1; i < entries.size(); ++i)
        printFigure(entries[i].name, medians(entries[i].figures), raw, "C");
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
    // The peers are forked pinned, before Qt starts any thread.
    int cpu = -1;
    std::vector<pid_t> peers;
    const auto stopPeers = [&] {
        for (pid_t pid : peers)
            fastpeer::stop(pid);
        peers.clear();
    };
    if (fast) {
        cpu = pinToOneCpu();
        for (int port : {kLinkPort, kCPort, kQtPort, kModbusPort})
            peers.push_back(fastpeer::start(qPrintable(host), port));
        if (std::count(peers.begin(), peers.end(), pid_t(-1)) > 0) {
            std::fprintf(stderr, "bench_comm_link: the fast peers did not start on %s\n", qPrintable(host));
            stopPeers();
            return 1;
        }
    }
    QCoreApplication app(argc, argv);
    if (!allocationCounterWorks()) {
        stopPeers();
        return 1;
    }
    int result = 0;
    if (fast) {
        result |= runFast(host, cpu, seconds, which == "link");
        stopPeers();
        unpin();
    }
    if (which.isEmpty() || which == "sim")
        result |= runSim(seconds);
    return result;
}
