// DNC throughput: an NC program drip-fed by the DNC dock to the simulator
// (no memory limit), beside the same frames sent by a plain C socket in
// lockstep, each followed by its reply (the floor for any request-reply
// client). The simulator is warmed up first; then several passes, each of
// the three transfers, in alternating order; medians are reported, with the
// dock's share of the C socket's rate against the goal of 75 %, both as the
// ratio of the medians and as the median of each pass's ratio.
// Then the whole console at MaxFPS 500, its link polling a peer that
// answers at once and its DNC page shown: in each pass a window without a
// transfer beside one with (alternating which comes first), the link's
// polls per second and how long an event posted to the window's thread
// every millisecond by another thread waits (median, 99th percentile); each
// pass's polls during the transfer over those without and its added 99th
// percentile are given as medians, against the goals of 50 % and 1 ms: the
// link's exchange and the dock's share the window's one thread in lockstep,
// so about half of the link's rate is what this design gives.
// Last, the file written at once to a sink on the same address (what the
// link carries). Every transfer sends a program of its own; it counts only
// when every reply accepted its request and the simulator holds that
// program afterwards and has seen its end; any other ends the bench with
// status 1.
//
//   taskset -c A,B bench_dnc [megabytes per pass, default 2] [passes, default 3]
// The simulator runs on env CNC_TEST_HOST (default 127.0.0.2), the link's
// peer on port 60052 of that address. The bench runs on one CPU (env
// CNC_BENCH_CPU, else the last one the caller allows). For the throughput
// the simulator shares it, so the figures do not measure CPU wake-ups; for
// the console the simulator and the link's peer, the controller, go to
// another CPU the caller allows, so that the console's CPU carries only the
// console, as beside a controller on the network. The first line gives the
// machine's load averages.

#include "benchkit.h"
#include "cncsim.h"
#include "consolerig.h"
#include "cpuclock.h"
#include "dnctranswidget.h"
#include "fastpeer.h"
#include "nautocommmachine.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QJsonObject>
#include <QPushButton>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr int kBlock = 400;
constexpr quint16 kSinkPort = 60051;
constexpr quint16 kLinkPort = 60052;
const QString kDone = QStringLiteral("命令:FileTranEnd  状态:传输完成 ");

struct Figure {
    double bytesPerSecond = 0;
    double cpuMicrosPerBlock = 0;
};

constexpr double kGoal = 0.75;
// The console: its link's polls during a transfer against without one, and
// how much longer an event may wait during one (99th percentile).
constexpr int kMaxFps = 500;
constexpr double kPollGoal = 0.50;
constexpr double kLatencyGoalMs = 1.0;
constexpr int kPingPeriodMs = 1;
// Past the window's first status tick, which lays out the page.
constexpr int kWarmUpMs = 1500;
constexpr int kQuietMs = 3000;
constexpr int kTransferLimitMs = 600000;

void print(const char* name, const Figure& f, double reference)
{
    std::printf("  %-34s %8.0f KB/s  %6.1f us CPU/block", name, f.bytesPerSecond / 1024, f.cpuMicrosPerBlock);
    if (reference > 0)
        std::printf("  (%.0f %% of the C socket, goal %.0f %%: %s)", 100.0 * f.bytesPerSecond / reference, 100 * kGoal,
                    benchkit::verdict(f.bytesPerSecond >= kGoal * reference));
    std::printf("\n");
}

Figure median(std::vector<Figure> figures)
{
    if (figures.empty())
        return {};
    std::sort(figures.begin(), figures.end(),
              [](const Figure& a, const Figure& b) { return a.bytesPerSecond < b.bytesPerSecond; });
    return figures.at(figures.size() / 2);
}

// The median of each pass's rate over the reference's rate in that pass:
// load that changes between passes moves both alike.
double medianRatio(const std::vector<Figure>& figures, const std::vector<Figure>& reference)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < figures.size() && i < reference.size(); ++i)
        ratios.push_back(reference[i].bytesPerSecond > 0 ? figures[i].bytesPerSecond / reference[i].bytesPerSecond : 0);
    return benchkit::median(ratios);
}

// Numbered lines; the feed of every line is the transfer's own, so no two
// transfers send the same text.
QByteArray program(int size, int transfer)
{
    const QByteArray feed = " F" + QByteArray::number(1000 + transfer % 9000) + '\n';
    QByteArray text;
    text.reserve(size + 64);
    for (int i = 1; text.size() < size; ++i)
        text += "N" + QByteArray::number(i).rightJustified(7, '0') + " G01 X" + QByteArray::number(i % 1000)
                + ".250 Y-12.5" + feed;
    return text.left(size);
}

bool writeProgram(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// Whether the simulator holds `text` and has seen the transfer's end.
bool holds(CncSim& sim, const QByteArray& text, const char* name)
{
    const QJsonObject stored = sim.dnc();
    const QByteArray held = stored.value("text").toString().toLatin1();
    if (stored.value("state").toString() == "ended" && held == text)
        return true;
    std::fprintf(stderr, "bench_dnc: %s: the simulator holds %d bytes%s, state \"%s\"\n", name, int(held.size()),
                 held.size() == text.size() ? " of another program" : "",
                 qPrintable(stored.value("state").toString()));
    return false;
}

// Sends the dock's file and runs the event loop until the controls are
// idle again; whether the transfer ended as done.
bool transfer(DncTransWidget& dock)
{
    auto* send2Cnc = dock.findChild<QPushButton*>("send2Cnc");
    QEventLoop loop;
    bool ended = false;
    QObject::connect(&dock, &QWidget::windowTitleChanged, &loop, [&](const QString&) {
        if (send2Cnc->isEnabled()) {
            ended = true;
            loop.quit();
        }
    });
    QTimer::singleShot(kTransferLimitMs, &loop, &QEventLoop::quit);
    send2Cnc->click();
    if (!ended)
        loop.exec();
    if (dock.windowTitle() == kDone)
        return true;
    std::fprintf(stderr, "bench_dnc: transfer ended with \"%s\"\n", qPrintable(dock.windowTitle()));
    return false;
}

Figure dockRun(const QString& host, const QString& path, qint64 size, bool shown)
{
    DncTransWidget dock;
    dock.resize(640, 720);
    if (shown) {
        // Timed once the dock is on screen, as it is when a user starts a
        // transfer: its first paint is not part of the transfer.
        dock.show();
        QElapsedTimer waited;
        waited.start();
        while (!(dock.windowHandle() && dock.windowHandle()->isExposed()) && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::processEvents();
    }
    dock.setIp(host);
    dock.on_connect_clicked();
    if (!dock.isConnected())
        return {};
    dock.setFilePath(path);
    const double cpu = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    if (!transfer(dock))
        return {};
    const double seconds = clock.nsecsElapsed() / 1e9;
    const double blocks = double((size + kBlock - 1) / kBlock);
    return {size / seconds, (cpuSeconds() - cpu) * 1e6 / blocks};
}
QByteArray tcpFrame(const QByteArray& body)
{
    const int count = body.size() + 1;
    return QByteArray(4, '\0') + char(count & 0xFF) + char(count >> 8) + '\0' + body;
}

// Sends a request and takes its reply, which must echo the request's code
// and sub-code and end in status 0 (accepted).
bool exchange(int fd, const QByteArray& frame)
{
    if (send(fd, frame.constData(), size_t(frame.size()), 0) != frame.size())
        return false;
    char reply[512];
    int got = 0;
    int length = 0;
    while (got < 7 || got < length) {
        const ssize_t n = recv(fd, reply + got, sizeof reply - size_t(got), 0);
        if (n <= 0)
            return false;
        got += int(n);
        if (got >= 7)
            length = 6 + (uchar(reply[4]) | uchar(reply[5]) << 8);
    }
    const bool accepted = got == length && length >= 10 && reply[7] == frame.at(7) && reply[8] == frame.at(8)
                          && reply[length - 1] == 0;
    if (!accepted)
        std::fprintf(stderr, "bench_dnc: request %c %d answered by %s\n", frame.at(7), frame.at(8),
                     QByteArray(reply, got).toHex(' ').constData());
    return accepted;
}

// The same frames as the dock sends, each waiting for its reply, on a plain
// blocking C socket.
Figure rawLockstep(const QString& host, const QByteArray& text)
{
    const int fd = benchkit::connectBlocking(host, CncSim::protocolPort);
    if (fd < 0)
        return {};
    const double cpu = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    bool ok = exchange(fd, tcpFrame(QByteArray("d\x01\x01\x01", 4) + "DNC"))
              && exchange(fd, tcpFrame(QByteArray("d\x03", 2) + text.left(kBlock)))
              && exchange(fd, tcpFrame(QByteArray("f\x04\x01", 3) + "DNC"));
    for (int at = kBlock; ok && at < text.size(); at += kBlock)
        ok = exchange(fd, tcpFrame(QByteArray("d\x02", 2) + text.mid(at, kBlock)));
    ok = ok && exchange(fd, tcpFrame(QByteArray("d\x04", 2)));
    close(fd);
    if (!ok)
        return {};
    const double seconds = clock.nsecsElapsed() / 1e9;
    const double blocks = double((text.size() + kBlock - 1) / kBlock);
    return {text.size() / seconds, (cpuSeconds() - cpu) * 1e6 / blocks};
}

// The file written at once to a sink on the same address.
Figure rawStream(const QString& host, const QByteArray& text)
{
    const int server = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kSinkPort);
    inet_pton(AF_INET, qPrintable(host), &address.sin_addr);
    if (bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(server, 1) != 0) {
        close(server);
        return {};
    }
    std::thread sink([server] {
        const int peer = accept(server, nullptr, nullptr);
        char buffer[65536];
        while (peer >= 0 && read(peer, buffer, sizeof buffer) > 0) {
        }
        if (peer >= 0)
            close(peer);
    });
    QTcpSocket socket;
    socket.connectToHost(host, kSinkPort);
    Figure figure;
    if (socket.waitForConnected(3000)) {
        QElapsedTimer clock;
        clock.start();
        socket.write(text);
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(5000)) {
        }
        socket.disconnectFromHost();
        if (socket.state() != QAbstractSocket::UnconnectedState)
            socket.waitForDisconnected(5000);
        figure.bytesPerSecond = text.size() / (clock.nsecsElapsed() / 1e9);
    }
    shutdown(server, SHUT_RDWR);
    sink.join();
    close(server);
    return figure;
}

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// An event posted to the window's thread every millisecond by a thread of
// its own, stamped when posted: how long each waits for the event loop.
class EventProbe : public QObject
{
public:
    EventProbe() : m_thread([this] { post(); }) {}
    ~EventProbe() override
    {
        m_stop = true;
        m_thread.join();
    }

    // The waits in ms of the events posted between two instants (nowNs).
    std::vector<double> waits(qint64 from, qint64 to) const
    {
        std::vector<double> ms;
        for (const auto& seen : m_seen) {
            if (seen.first >= from && seen.first < to)
                ms.push_back(seen.second / 1e6);
        }
        return ms;
    }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != pingType())
            return QObject::event(event);
        const qint64 posted = static_cast<Ping*>(event)->posted;
        m_seen.emplace_back(posted, nowNs() - posted);
        return true;
    }

private:
    struct Ping : QEvent {
        explicit Ping(qint64 at) : QEvent(pingType()), posted(at) {}
        const qint64 posted;
    };
    static QEvent::Type pingType()
    {
        static const auto type = QEvent::Type(QEvent::registerEventType());
        return type;
    }
    void post()
    {
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPingPeriodMs));
            QCoreApplication::postEvent(this, new Ping(nowNs()));
        }
    }

    std::atomic<bool> m_stop{false};
    // When each event was posted and how long it waited, in ns.
    std::vector<std::pair<qint64, qint64>> m_seen;
    // Last: it starts posting once the rest is made.
    std::thread m_thread;
};

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(std::min(values.size() - 1, size_t(share * double(values.size()))));
}

// One window of the console: its link's polls per second and how long the
// probe's events waited.
struct ConsoleSide {
    double polls = 0;
    double waitMedianMs = 0;
    double waitP99Ms = 0;
    double seconds = 0;
};

// The whole console polling the fast peer at MaxFPS 500, its DNC page
// shown and connected to the simulator.
class ConsoleBench
{
public:
    ConsoleBench(CncSim& sim, const QString& path) : m_sim(sim)
    {
        m_window.resize(1400, 900);
        m_window.show();
        consolerig::answerConnect(sim.host(), false, kMaxFps, kLinkPort);
        m_window.on_actionConnect_triggered();
        if (m_window.machine())
            QObject::connect(m_window.machine(), &NClientAutoCommMachine::sendRequest, &m_probe,
                             [this](const QByteArray&) { ++m_polls; });
        m_window.onVarTypeChannged(Relaydesk::DncPage, VarDisplayTable::VarType(0));
        if (m_window.dnc())
            m_window.dnc()->setFilePath(path);
        QEventLoop loop;
        QTimer::singleShot(kWarmUpMs, &loop, &QEventLoop::quit);
        loop.exec();
    }

    bool ready() const { return m_polls > 0 && m_window.dnc() && m_window.dnc()->isConnected(); }

    // The event loop runs kQuietMs with no transfer.
    ConsoleSide quiet()
    {
        return measure([] {
            QEventLoop loop;
            QTimer::singleShot(kQuietMs, &loop, &QEventLoop::quit);
            loop.exec();
            return true;
        });
    }

    // The dock sends `text` (its file); polls and waits while it runs. An
    // empty side when the simulator does not hold the text afterwards.
    ConsoleSide during(const QByteArray& text)
    {
        m_sim.control({{"cmd", "reset"}, {"channel", 1}});
        const ConsoleSide side = measure([this] { return transfer(*m_window.dnc()); });
        return holds(m_sim, text, "console") ? side : ConsoleSide();
    }

private:
    ConsoleSide measure(const std::function<bool()>& body)
    {
        const long polls = m_polls;
        const qint64 from = nowNs();
        if (!body())
            return {};
        const qint64 to = nowNs();
        const std::vector<double> waits = m_probe.waits(from, to);
        const double seconds = (to - from) / 1e9;
        return {(m_polls - polls) / seconds, percentile(waits, 0.5), percentile(waits, 0.99), seconds};
    }

    CncSim& m_sim;
    Relaydesk m_window;
    EventProbe m_probe;
    long m_polls = 0;
};

// Each pass's figure during a transfer against the same pass without, as
// the median over the passes, and the medians of each side.
void printConsole(const std::vector<ConsoleSide>& quiet, const std::vector<ConsoleSide>& busy, int size)
{
    std::vector<double> pollsQuiet, pollsBusy, pollShare, p99Quiet, p99Busy, p99Added, medianQuiet, medianBusy, rate;
    for (size_t i = 0; i < quiet.size() && i < busy.size(); ++i) {
        rate.push_back(busy[i].seconds > 0 ? size / busy[i].seconds : 0);
        pollsQuiet.push_back(quiet[i].polls);
        pollsBusy.push_back(busy[i].polls);
        pollShare.push_back(quiet[i].polls > 0 ? busy[i].polls / quiet[i].polls : 0);
        p99Quiet.push_back(quiet[i].waitP99Ms);
        p99Busy.push_back(busy[i].waitP99Ms);
        p99Added.push_back(busy[i].waitP99Ms - quiet[i].waitP99Ms);
        medianQuiet.push_back(quiet[i].waitMedianMs);
        medianBusy.push_back(busy[i].waitMedianMs);
    }
    using benchkit::median;
    const double share = median(pollShare);
    const double added = median(p99Added);
    std::printf("  %-34s %8.0f /s without, %8.0f /s during  (pass by pass %.0f %%, goal %.0f %%: %s)\n",
                "link polls", median(pollsQuiet), median(pollsBusy), 100 * share, 100 * kPollGoal,
                benchkit::verdict(share >= kPollGoal));
    std::printf("  %-34s %8.2f ms without, %6.2f ms during  (pass by pass %+.2f ms, goal within %.0f ms: %s)\n",
                "event wait, 99th percentile", median(p99Quiet), median(p99Busy), added, kLatencyGoalMs,
                benchkit::verdict(added <= kLatencyGoalMs));
    std::printf("  %-34s %8.2f ms without, %6.2f ms during\n", "event wait, median", median(medianQuiet),
                median(medianBusy));
    std::printf("  %-34s %8.0f KB/s\n", "the transfer meanwhile", median(rate) / 1024);
}

// The console's passes, each a window without a transfer beside one with,
// in alternating order; the controller on another CPU when the caller
// allows one. False when a pass failed.
bool consolePasses(CncSim& sim, int cpu, const QString& path, int size, int passes, int& transfers)
{
    sim.stop();
    const int controllerCpu = benchkit::pinToOtherCpu(cpu);
    const bool started = sim.start({"--dnc-capacity", "2000000000"});
    const pid_t peer = fastpeer::start(qPrintable(sim.host()), kLinkPort);
    benchkit::unpin();
    benchkit::pinToOneCpu();
    bool ok = started && peer >= 0;
    if (ok) {
        consolerig::prepareFolders(QStringLiteral("bench_dnc"));
        ConsoleBench console(sim, path);
        ok = console.ready();
        std::vector<ConsoleSide> quiet, busy;
        for (int pass = 0; ok && pass < passes; ++pass) {
            const QByteArray text = program(size, ++transfers);
            ok = writeProgram(path, text);
            if (pass % 2 == 0)
                quiet.push_back(console.quiet());
            busy.push_back(console.during(text));
            if (pass % 2 != 0)
                quiet.push_back(console.quiet());
            ok = ok && busy.back().polls > 0;
        }
        std::printf(" console at MaxFPS %d on CPU %d, its link polling a peer that answers at once, the DNC page "
                    "shown; peer and simulator on CPU %d; %d s without a transfer beside one of %d KB:\n",
                    kMaxFps, cpu, controllerCpu >= 0 ? controllerCpu : cpu, kQuietMs / 1000, size / 1024);
        printConsole(quiet, busy, size);
    }
    if (!ok)
        std::fprintf(stderr, "bench_dnc: the console's passes failed\n");
    fastpeer::stop(peer);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    // Before Qt starts a thread: the simulator, forked later, inherits it.
    const int cpu = benchkit::pinToOneCpu();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("CNC_SOURCE_DIR"))
        qputenv("CNC_SOURCE_DIR", CNC_SOURCE_PATH);
    QTemporaryDir scratch;
    if (qEnvironmentVariableIsEmpty("CNC_TEST_SCRATCH"))
        qputenv("CNC_TEST_SCRATCH", scratch.path().toLocal8Bit());
    QApplication app(argc, argv);
    const int megabytes = argc > 1 ? qMax(1, atoi(argv[1])) : 2;
    const int passes = argc > 2 ? qMax(1, atoi(argv[2])) : 3;
    if (qEnvironmentVariableIsEmpty("CNCSIM"))
        qputenv("CNCSIM", CNCSIM_PATH);
    if (qEnvironmentVariableIsEmpty("CNCSIM_PYTHON"))
        qputenv("CNCSIM_PYTHON", CNCSIM_PYTHON_PATH);
    CncSim sim;
    if (!sim.start({"--dnc-capacity", "2000000000"})) {
        std::fprintf(stderr, "bench_dnc: the simulator did not start\n");
        return 1;
    }
    QTemporaryDir folder(QDir::homePath() + "/bench_dnc-XXXXXX");
    QDir::setCurrent(folder.path());  // "sended.cnc" goes here
    const int size = megabytes * 1024 * 1024;
    const QString path = folder.filePath("program.cnc");

    double load[3] = {};
    getloadavg(load, 3);
    std::printf("DNC transfer of %d MB (%d blocks of %d bytes) to cncsim on %s, no memory limit, %s; "
                "medians of %d passes; load %.2f %.2f %.2f\n",
                megabytes, (size + kBlock - 1) / kBlock, kBlock, qPrintable(sim.host()),
                cpu >= 0 ? qPrintable(QStringLiteral("bench and simulator on CPU %1").arg(cpu)) : "not pinned",
                passes, load[0], load[1], load[2]);
    // Each transfer starts on an idle controller.
    auto reset = [&sim] { sim.control({{"cmd", "reset"}, {"channel", 1}}); };
    int transfers = 0;
    // The simulator's first pass is slower than the later ones.
    reset();
    rawLockstep(sim.host(), program(256 * 1024, ++transfers));
    std::vector<Figure> raw, hidden, shown;
    bool failed = false;
    // A transfer counts only when the simulator holds its program afterwards
    // and has seen its end.
    const auto run = [&](std::vector<Figure>& into, const char* name,
                         const std::function<Figure(const QByteArray&)>& send) {
        reset();
        const QByteArray text = program(size, ++transfers);
        Figure figure = writeProgram(path, text) ? send(text) : Figure();
        if (!holds(sim, text, name))
            figure = {};
        failed |= figure.bytesPerSecond <= 0;
        into.push_back(figure);
    };
    const auto runRaw = [&] {
        run(raw, "C socket", [&](const QByteArray& text) { return rawLockstep(sim.host(), text); });
    };
    const auto runHidden = [&] {
        run(hidden, "dock hidden", [&](const QByteArray&) { return dockRun(sim.host(), path, size, false); });
    };
    const auto runShown = [&] {
        run(shown, "dock shown", [&](const QByteArray&) { return dockRun(sim.host(), path, size, true); });
    };
    for (int pass = 0; pass < passes; ++pass) {
        if (pass % 2 == 0) {
            runRaw();
            runHidden();
            runShown();
        } else {
            runShown();
            runHidden();
            runRaw();
        }
    }
    const Figure lockstep = median(raw);
    print("C socket lockstep, same frames", lockstep, 0);
    print("DNC dock, hidden", median(hidden), lockstep.bytesPerSecond);
    print("DNC dock, shown (sent view moves)", median(shown), lockstep.bytesPerSecond);
    const double hiddenShare = medianRatio(hidden, raw);
    const double shownShare = medianRatio(shown, raw);
    std::printf("  pass by pass, the dock's rate over the C socket's: median hidden %.0f %%, shown %.0f %% (goal %.0f %%: "
                "%s, %s)\n",
                100 * hiddenShare, 100 * shownShare, 100 * kGoal, benchkit::verdict(hiddenShare >= kGoal),
                benchkit::verdict(shownShare >= kGoal));

    failed |= !consolePasses(sim, cpu, path, size, passes, transfers);

    const Figure stream = rawStream(sim.host(), program(size, ++transfers));
    std::printf("  %-34s %8.0f KB/s  (no replies: what the link carries)\n", "raw TCP stream to a sink", stream.bytesPerSecond / 1024);
    return failed ? 1 : 0;
}
