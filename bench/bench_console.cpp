// The console itself polling: the whole main window offscreen, the coordinate
// dock and a full variable page shown, connected through its dialog at
// MaxFPS 500 (a send interval of 2 ms) to the fast C++ peer; console and peer
// pinned to one CPU. Four runs:
//  - the peer answering at once: sends are held back only above 2 ms, so the
//    console polls as fast as it can; replies per second, its CPU time and
//    heap allocations per reply;
//  - the peer answering on a 2 ms tick, the rate MaxFPS 500 stands for:
//    replies per second against 500 and the share of one core the console
//    uses meanwhile;
//  - both again with every value changing in every reply, as on a machine
//    in motion (the error banner too, so more than a real one does).
// Beside each, a plain C socket ping-pong of the console's own poll request
// against the same peer; at the end the console's peak memory.
//
//   bench_console [seconds per run, default 5]
// The peers listen on env CNC_TEST_HOST (default 127.0.0.2), ports 60100 to
// 60103; env CNC_BENCH_CPU picks the CPU (default: the last one). With
// CNC_SCREENSHOT_DIR set, the window is saved there as bench_console.png.

#include "benchkit.h"
#include "consolerig.h"
#include "fastpeer.h"
#include "nautocommmachine.h"
#include "nprotocol.h"

#include <QApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace benchkit;

namespace {

constexpr int kFastPort = 60100;
constexpr int kTickPort = 60101;
constexpr int kMovingPort = 60102;
constexpr int kMovingFastPort = 60103;
constexpr int kMaxFps = 500;
constexpr int kTickUs = 1000000 / kMaxFps;
// Past the window's first status tick, which lays out the dock and the page.
constexpr int kWarmUpMs = 1500;

struct Run {
    Window console;
    Figure raw;
    int values = 0;
    bool shown = false;
};

// The reply's size to a channel read frame: header, code, channel, count and
// one value per address.
int replySize(const QByteArray& frame)
{
    const int count = frame.size() > NModbusProtocol::TcpHeaderSize + 2
                          ? uint8_t(frame.at(NModbusProtocol::TcpHeaderSize + 2))
                          : 0;
    return NModbusProtocol::TcpHeaderSize + 3 + 4 * count;
}

Run pollFor(Relaydesk& window, const QString& host, int port, int seconds)
{
    Run run;
    consolerig::answerConnect(host, false, kMaxFps, port);
    window.on_actionConnect_triggered();
    long requests = 0;
    QByteArray frame;
    const QMetaObject::Connection counting =
        QObject::connect(window.machine(), &NClientAutoCommMachine::sendRequest, [&](const QByteArray& f) {
            ++requests;
            frame = f;
        });
    run.console = runEventLoop(kWarmUpMs, seconds, [&] { return requests; });
    QObject::disconnect(counting);
    run.values = replySize(frame) > NModbusProtocol::TcpHeaderSize + 3 ? (replySize(frame) - 10) / 4 : 0;
    // The peer answers every address with the address itself (plus a count
    // when the values move).
    const QString scanTime = window.statusLabel(7)->text();
    run.shown = scanTime.startsWith(QStringLiteral("Scan Time:"))
                && scanTime.mid(10).toLongLong() >= Relaydesk::kScanTime;
    // The same request, plainly, with the console disconnected.
    consolerig::answerDisconnect();
    window.on_actionConnect_triggered();
    run.raw = pingPong(host, port, frame, replySize(frame), seconds);
    return run;
}

void printRun(const char* title, const Run& run, double allowed)
{
    const Figure console = run.console.figure();
    const double cores = run.console.seconds > 0 ? run.console.cpu / run.console.seconds : 0;
    std::printf(" %s\n", title);
    printFigure("console", console, run.raw, "the ping-pong");
    std::printf("  %-34s %8.2f cores", "", cores);
    if (allowed > 0)
        std::printf("  %5.1f %% of %.0f replies/s", 100.0 * console.rate / allowed, allowed);
    std::printf("%s\n", run.shown ? "" : "  (VALUES NOT SHOWN)");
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
    const pid_t fast = fastpeer::start(qPrintable(host), kFastPort);
    const pid_t ticking = fastpeer::start(qPrintable(host), kTickPort, kTickUs);
    const pid_t moving = fastpeer::start(qPrintable(host), kMovingPort, kTickUs, true);
    const pid_t movingFast = fastpeer::start(qPrintable(host), kMovingFastPort, 0, true);
    const auto stopPeers = [&] {
        fastpeer::stop(fast);
        fastpeer::stop(ticking);
        fastpeer::stop(moving);
        fastpeer::stop(movingFast);
    };
    if (fast < 0 || ticking < 0 || moving < 0 || movingFast < 0) {
        std::fprintf(stderr, "bench_console: the peers did not start on %s\n", qPrintable(host));
        stopPeers();
        return 1;
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        consolerig::prepareFolders(QStringLiteral("bench_console"));
        Relaydesk window;
        window.resize(1400, 900);
        window.show();
        const Run atOnce = pollFor(window, host, kFastPort, seconds);
        const Run ticked = pollFor(window, host, kTickPort, seconds);
        const Run inMotionAtOnce = pollFor(window, host, kMovingFastPort, seconds);
        const Run inMotion = pollFor(window, host, kMovingPort, seconds);
        std::printf("console offscreen at MaxFPS %d, coordinate dock and a %d-row variable page shown, %d values "
                    "per poll, %d s each, %s\n",
                    kMaxFps, window.table()->rowCount(), atOnce.values, seconds,
                    cpu >= 0 ? qPrintable(QStringLiteral("console and peer on CPU %1").arg(cpu)) : "not pinned");
        printRun("peer answering at once:", atOnce, 0);
        printRun("peer answering on a 2 ms tick:", ticked, kMaxFps);
        printRun("peer answering at once, every value changing:", inMotionAtOnce, 0);
        printRun("peer answering on a 2 ms tick, every value changing:", inMotion, kMaxFps);
        std::printf(" peak memory %ld KiB\n", peakRssKiB());
        if (!qEnvironmentVariableIsEmpty("CNC_SCREENSHOT_DIR"))
            testenv::screenshot(&window, QStringLiteral("bench_console"));
        result = atOnce.shown && ticked.shown && inMotionAtOnce.shown && inMotion.shown ? 0 : 1;
    }
    stopPeers();
    return result;
}
