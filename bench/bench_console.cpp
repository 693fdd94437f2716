// The console itself polling: the whole main window offscreen, the coordinate
// dock and a full variable page shown, connected through its dialog at
// MaxFPS 500 (a send interval of 2 ms) to the fast C++ peer; console and peer
// pinned to one CPU. Four runs:
//  - the peer answering at once: sends are held back only above 2 ms, so the
//    console polls as fast as it can; replies per second, its CPU time and
//    heap allocations per reply;
//  - the peer answering on a 2 ms tick, the rate MaxFPS 500 stands for:
//    replies per second against 500 and the share of one core the console
//    uses meanwhile (goal: 95 % of 500 at under half a core);
//  - both again with every value changing in every reply, as on a machine
//    in motion (the error banner too, so more than a real one does).
// Beside each, a plain C socket ping-pong of the console's own poll request
// against a second peer of the same kind. The two alternate in short
// windows (the console's event loop stands still while the socket runs),
// and each figure is the median of its windows; at the end the console's
// peak memory. Rates count the replies that reached the console. The screen
// (coordinate dock, scan time, variable page) must show the values the peer
// sends, all from one reply: at the end of each window one that came in that
// window, after the disconnect the last one; else the benchmark fails.
//
//   bench_console [seconds per run and side, default 5]
// The peers listen on env CNC_TEST_HOST (default 127.0.0.2), ports 60100 to
// 60107; env CNC_BENCH_CPU picks the CPU (default: the last one the caller
// allows). With CNC_SCREENSHOT_DIR set, the window is saved there as
// bench_console.png.

#include "benchkit.h"
#include "consolerig.h"
#include "coordinatedisplayitem.h"
#include "coordinatedisplayitemgroup.h"
#include "fastpeer.h"
#include "nautocommmachine.h"
#include "nprotocol.h"
#include "ntransmissionmode.h"
#include "vardisplaytable.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

using namespace benchkit;

namespace {

constexpr int kWindowMs = 500;
constexpr double kGoalShare = 0.95;
constexpr double kGoalCores = 0.5;
constexpr int kMaxFps = 500;
constexpr int kTickUs = 1000000 / kMaxFps;

struct Peer {
    int port;
    int replyIntervalUs;
    bool moving;
};
const Peer kFast{60100, 0, false};
const Peer kTick{60101, kTickUs, false};
const Peer kMoving{60102, kTickUs, true};
const Peer kMovingFast{60103, 0, true};
// The reference's peer for each: the same kind, this much higher.
constexpr int kReferencePortOffset = 4;
// Past the window's first status tick, which lays out the dock and the page.
constexpr int kWarmUpMs = 1500;
// After the link is closed: values held back for the display period show.
constexpr int kSettleMs = 5 * Relaydesk::kDisplayPeriodMs;
// The largest link frame: header, code, channel, count and 255 values.
constexpr int kMaxFrame = NModbusProtocol::TcpHeaderSize + 3 + 4 * 255;
constexpr int kValuesAt = NModbusProtocol::TcpHeaderSize + 3;

struct Run {
    Figure console;
    double cores = 0;
    Figure raw;
    int values = 0;
    // Why the screen did not show the peer's values, or empty.
    QString fault;
};

// The reply's size to a channel read frame: header, code, channel, count and
// one value per address.
int replySize(const QByteArray& frame)
{
    const int count = frame.size() > NModbusProtocol::TcpHeaderSize + 2
                          ? uint8_t(frame.at(NModbusProtocol::TcpHeaderSize + 2))
                          : 0;
    return kValuesAt + 4 * count;
}

// Counts the replies in the byte stream the console's link hands on, cut at
// their length fields (low byte first). Plain buffers, so counting allocates
// nothing within the console's windows.
class ReplyCount
{
public:
    void add(const QByteArray& chunk)
    {
        // A chunk may hold more than the buffer: each piece is cut at once.
        for (int at = 0; at < chunk.size() && !m_broken;) {
            const int n = qMin(chunk.size() - at, int(sizeof m_pending) - m_have);
            std::memcpy(m_pending + m_have, chunk.constData() + at, size_t(n));
            m_have += n;
            at += n;
            cut();
        }
    }

    long count() const { return m_count; }
    // A length no reply has: the count stopped there.
    bool broken() const { return m_broken; }

private:
    void cut()
    {
        while (m_have >= NModbusProtocol::TcpHeaderSize) {
            const int field = uint8_t(m_pending[4]) | uint8_t(m_pending[5]) << 8;
            const int size = NModbusProtocol::TcpHeaderSize - 1 + field;
            if (size <= NModbusProtocol::TcpHeaderSize || size > kMaxFrame) {
                m_broken = true;
                return;
            }
            if (m_have < size)
                return;
            ++m_count;
            m_have -= size;
            std::memmove(m_pending, m_pending + size, size_t(m_have));
        }
    }

    char m_pending[kMaxFrame];
    int m_have = 0;
    long m_count = 0;
    bool m_broken = false;
};

// Compares what the window shows (the coordinate dock's value rows, the scan
// time and the variable page's rows) with the values the peer sends in a
// reply whose offset lies in [first, last]. The scan time tells the offset;
// every other place must show the same reply. Returns the first difference,
// or empty.
QString screenFault(Relaydesk& window, uint32_t first, uint32_t last)
{
    const QString prefix = QStringLiteral("Scan Time:");
    const auto scanText = [&prefix](int v) { return prefix + QString::number(v); };
    const QString scan = window.statusLabel(7)->text();
    const uint32_t offset = uint32_t(scan.midRef(prefix.size()).toInt()) - uint32_t(Relaydesk::kScanTime);
    if (scan != scanText(fastpeer::value(Relaydesk::kScanTime, offset)) || offset < first || offset > last) {
        const QString sent = scanText(fastpeer::value(Relaydesk::kScanTime, first));
        return QStringLiteral("the scan time shows \"%1\", the peer's replies held \"%2\"%3")
            .arg(scan, sent,
                 first == last ? QString()
                               : QStringLiteral(" to \"%1\"").arg(scanText(fastpeer::value(Relaydesk::kScanTime, last))));
    }
    const auto differs = [offset](const QString& place, int address, const QString& shown,
                                  const std::function<QString(int)>& text) {
        const QString sent = text(fastpeer::value(address, offset));
        return shown == sent ? QString()
                             : QStringLiteral("%1 (address %2) shows \"%3\", the peer's reply with that scan time "
                                              "held \"%4\"")
                                   .arg(place)
                                   .arg(address)
                                   .arg(shown, sent);
    };
    QString fault;
    int coordinates = 0;
    for (CoordinateDisplayItemGroup* group : window.coordinates()->groups()) {
        for (CoordinateDisplayItem* item : group->items()) {
            const QList<int> addresses = item->addressList();
            for (int k = 0; k < addresses.size() && fault.isEmpty(); ++k, ++coordinates) {
                const int decimals = item->pointNum(k + 1);
                fault = differs(QStringLiteral("a coordinate"), addresses.at(k), item->positionText(k + 1),
                                [decimals](int v) { return CoordinateDisplayItem::valueText(v, decimals); });
            }
        }
    }
    VarDisplayTable* table = window.table();
    const int rows = int(table->pageAddresses().size());
    for (int row = 0; row < rows && fault.isEmpty(); ++row) {
        fault = differs(QStringLiteral("page row %1").arg(row), table->varAddress(row),
                        QString::number(table->rowValue(row)), [](int v) { return QString::number(v); });
    }
    if (fault.isEmpty() && (coordinates == 0 || rows == 0))
        return QStringLiteral("the dock showed %1 coordinates and the page %2 rows: too few to compare")
            .arg(coordinates)
            .arg(rows);
    return fault;
}

// The screen against the replies since `since` (a still peer's are all one).
QString screenFault(Relaydesk& window, const Peer& peer, const ReplyCount& replies, long since)
{
    if (replies.broken())
        return QStringLiteral("the peer's byte stream could not be cut into replies");
    if (!peer.moving)
        return screenFault(window, 0, 0);
    if (replies.count() <= since)
        return QStringLiteral("no reply came");
    return screenFault(window, uint32_t(since), uint32_t(replies.count() - 1));
}

Run pollFor(Relaydesk& window, const QString& host, const Peer& peer, int seconds)
{
    Run run;
    consolerig::answerConnect(host, false, kMaxFps, peer.port);
    window.on_actionConnect_triggered();
    // Copied into a buffer of its own: a frame held here would keep the link
    // from writing the next one into the same buffer.
    QByteArray frame;
    const QMetaObject::Connection requesting =
        QObject::connect(window.machine(), &NClientAutoCommMachine::sendRequest, [&frame](const QByteArray& f) {
            frame.resize(f.size());
            std::memcpy(frame.data(), f.constData(), size_t(f.size()));
        });
    ReplyCount replies;
    const QMetaObject::Connection counting =
        QObject::connect(window.channel(), &NTransmissionClient::reciveDatas,
                         [&replies](const QByteArray& chunk) { replies.add(chunk); });
    QEventLoop loop;
    QTimer::singleShot(kWarmUpMs, &loop, &QEventLoop::quit);
    loop.exec();
    const int fd = benchkit::connectBlocking(host, peer.port + kReferencePortOffset);
    std::vector<double> rate, cpu, allocs, cores, rawRate, rawCpu;
    for (int w = 0; w < qMax(1, seconds * 1000 / kWindowMs); ++w) {
        const long before = replies.count();
        const Meter meter;
        QTimer::singleShot(kWindowMs, &loop, &QEventLoop::quit);
        loop.exec();
        const Window console = meter.finish(replies.count() - before);
        if (run.fault.isEmpty()) {
            run.fault = screenFault(window, peer, replies, before);
            if (!run.fault.isEmpty())
                run.fault.prepend(QStringLiteral("at the end of window %1: ").arg(w + 1));
        }
        rate.push_back(console.figure().rate);
        cpu.push_back(console.figure().cpuMicros);
        allocs.push_back(console.figure().allocations);
        cores.push_back((console.seconds > 0 ? console.cpu / console.seconds : 0));
        const Window raw = fd >= 0 ? pingPong(fd, frame, replySize(frame), kWindowMs) : Window();
        rawRate.push_back(raw.figure().rate);
        rawCpu.push_back(raw.figure().cpuMicros);
    }
    if (fd >= 0)
        close(fd);
    run.console = {median(rate), median(cpu), median(allocs)};
    run.cores = median(cores);
    run.raw = {median(rawRate), median(rawCpu), 0};
    run.values = replySize(frame) > kValuesAt ? (replySize(frame) - kValuesAt) / 4 : 0;
    consolerig::answerDisconnect();
    window.on_actionConnect_triggered();
    QObject::disconnect(requesting);
    QObject::disconnect(counting);
    QTimer::singleShot(kSettleMs, &loop, &QEventLoop::quit);
    loop.exec();
    if (run.fault.isEmpty()) {
        run.fault = screenFault(window, peer, replies, replies.count() - 1);
        if (!run.fault.isEmpty())
            run.fault.prepend(QStringLiteral("after the disconnect, the last reply: "));
    }
    return run;
}

void printRun(const char* title, const Run& run, bool goal)
{
    std::printf(" %s\n", title);
    printFigure("console", run.console, run.raw, "the ping-pong");
    std::printf("  %-34s %8.2f cores", "", run.cores);
    if (goal) {
        const double share = run.console.rate / kMaxFps;
        std::printf("  %5.1f %% of %d replies/s (goal %.0f %% at under %.1f cores: %s)", 100.0 * share, kMaxFps,
                    100 * kGoalShare, kGoalCores, verdict(share >= kGoalShare && run.cores < kGoalCores));
    }
    std::printf("\n");
    if (!run.fault.isEmpty())
        std::printf("  VALUES NOT SHOWN: %s\n", qPrintable(run.fault));
    printFigure("C socket ping-pong, same request", run.raw);
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? qMax(1, atoi(argv[1])) : 5;
    const QByteArray hostEnv = qgetenv("CNC_TEST_HOST");
    const QString host = hostEnv.isEmpty() ? QStringLiteral("127.0.0.2") : QString::fromLatin1(hostEnv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("CNC_SOURCE_DIR"))
        qputenv("CNC_SOURCE_DIR", CNC_SOURCE_PATH);
    QTemporaryDir scratch;
    if (qEnvironmentVariableIsEmpty("CNC_TEST_SCRATCH"))
        qputenv("CNC_TEST_SCRATCH", scratch.path().toLocal8Bit());

    // The peers are forked pinned, before Qt starts any thread.
    const int cpu = pinToOneCpu();
    std::vector<pid_t> peers;
    for (int offset : {0, kReferencePortOffset}) {
        for (const Peer& peer : {kFast, kTick, kMoving, kMovingFast})
            peers.push_back(
                fastpeer::start(qPrintable(host), peer.port + offset, peer.replyIntervalUs, peer.moving));
    }
    const auto stopPeers = [&] {
        for (pid_t pid : peers)
            fastpeer::stop(pid);
    };
    if (std::count(peers.begin(), peers.end(), pid_t(-1)) > 0) {
        std::fprintf(stderr, "bench_console: the peers did not start on %s\n", qPrintable(host));
        stopPeers();
        return 1;
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        if (!allocationCounterWorks()) {
            stopPeers();
            return 1;
        }
        consolerig::prepareFolders(QStringLiteral("bench_console"));
        Relaydesk window;
        window.resize(1400, 900);
        window.show();
        const Run atOnce = pollFor(window, host, kFast, seconds);
        const Run ticked = pollFor(window, host, kTick, seconds);
        const Run inMotionAtOnce = pollFor(window, host, kMovingFast, seconds);
        const Run inMotion = pollFor(window, host, kMoving, seconds);
        std::printf("console offscreen at MaxFPS %d, coordinate dock and a %d-row variable page shown, %d values "
                    "per poll, %d s each side in %d ms windows (medians), %s\n",
                    kMaxFps, window.table()->rowCount(), atOnce.values, seconds, kWindowMs,
                    cpu >= 0 ? qPrintable(QStringLiteral("console and peer on CPU %1").arg(cpu)) : "not pinned");
        printRun("peer answering at once:", atOnce, false);
        printRun("peer answering on a 2 ms tick:", ticked, true);
        printRun("peer answering at once, every value changing:", inMotionAtOnce, false);
        printRun("peer answering on a 2 ms tick, every value changing:", inMotion, true);
        std::printf(" peak memory %ld KiB\n", peakRssKiB());
        if (!qEnvironmentVariableIsEmpty("CNC_SCREENSHOT_DIR"))
            testenv::screenshot(&window, QStringLiteral("bench_console"));
        for (const Run* run : {&atOnce, &ticked, &inMotionAtOnce, &inMotion})
            result |= run->fault.isEmpty() ? 0 : 1;
    }
    stopPeers();
    return result;
}
