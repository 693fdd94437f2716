// DNC throughput: an NC program drip-fed by the DNC dock to the simulator
// (no memory limit), beside the same frames sent by a plain C socket in
// lockstep, each followed by its reply (the floor for any request-reply
// client). The simulator is warmed up first; then several passes, each of
// the three transfers, in alternating order; medians are reported, with the
// dock's share of the C socket's rate against the goal of 90 %, both as the
// ratio of the medians and as the median of each pass's ratio. Last, the
// file written at once to a sink on the same address (what the link
// carries). A transfer counts only when every reply accepted its request
// and the simulator holds the whole program afterwards; any other ends the
// bench with status 1.
//
//   bench_dnc [megabytes per pass, default 2] [passes, default 3]
// The simulator runs on env CNC_TEST_HOST (default 127.0.0.2). The bench and
// the simulator it starts share one CPU (env CNC_BENCH_CPU, else the last
// one the caller allows), so the figures do not measure CPU wake-ups. The
// first line gives the machine's load averages.

#include "benchkit.h"
#include "cncsim.h"
#include "cpuclock.h"
#include "dnctranswidget.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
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
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace {

constexpr int kBlock = 400;
constexpr quint16 kSinkPort = 60051;
const QString kDone = QStringLiteral("命令:FileTranEnd  状态:传输完成 ");

struct Figure {
    double bytesPerSecond = 0;
    double cpuMicrosPerBlock = 0;
};

constexpr double kGoal = 0.90;

void print(const char* name, const Figure& f, double reference)
{
    std::printf("  %-34s %8.0f KB/s  %6.1f us CPU/block", name, f.bytesPerSecond / 1024, f.cpuMicrosPerBlock);
    if (reference > 0)
        std::printf("  (%.0f %% of the C socket, goal %.0f %%)", 100.0 * f.bytesPerSecond / reference, 100 * kGoal);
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
    if (ratios.empty())
        return 0;
    std::sort(ratios.begin(), ratios.end());
    return ratios[ratios.size() / 2];
}

QByteArray program(int size)
{
    QByteArray text;
    text.reserve(size + 64);
    for (int i = 1; text.size() < size; ++i)
        text += "N" + QByteArray::number(i).rightJustified(7, '0') + " G01 X" + QByteArray::number(i % 1000)
                + ".250 Y-12.5 F1500\n";
    return text.left(size);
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
    auto* send2Cnc = dock.findChild<QPushButton*>("send2Cnc");
    // The transfer ends when the controls return to idle.
    QEventLoop loop;
    bool ended = false;
    QObject::connect(&dock, &QWidget::windowTitleChanged, &loop, [&](const QString&) {
        if (send2Cnc->isEnabled()) {
            ended = true;
            loop.quit();
        }
    });
    QTimer::singleShot(600000, &loop, &QEventLoop::quit);
    send2Cnc->click();
    if (!ended)
        loop.exec();
    if (dock.windowTitle() != kDone) {
        std::fprintf(stderr, "bench_dnc: transfer ended with \"%s\"\n", qPrintable(dock.windowTitle()));
        return {};
    }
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

}  // namespace

int main(int argc, char** argv)
{
    // Before Qt starts a thread: the simulator, forked later, inherits it.
    const int cpu = benchkit::pinToOneCpu();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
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
    const QByteArray text = program(megabytes * 1024 * 1024);
    const QString path = folder.filePath("program.cnc");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return 1;
    file.close();

    double load[3] = {};
    getloadavg(load, 3);
    std::printf("DNC transfer of %d MB (%d blocks of %d bytes) to cncsim on %s, no memory limit, %s; "
                "medians of %d passes; load %.2f %.2f %.2f\n",
                megabytes, int((text.size() + kBlock - 1) / kBlock), kBlock, qPrintable(sim.host()),
                cpu >= 0 ? qPrintable(QStringLiteral("bench and simulator on CPU %1").arg(cpu)) : "not pinned",
                passes, load[0], load[1], load[2]);
    // Each transfer starts on an idle controller.
    auto reset = [&sim] { sim.control({{"cmd", "reset"}, {"channel", 1}}); };
    // The simulator's first pass is slower than the later ones.
    reset();
    rawLockstep(sim.host(), text.left(256 * 1024));
    std::vector<Figure> raw, hidden, shown;
    // A transfer counts only when the simulator holds the whole program
    // afterwards and has seen its end.
    const auto run = [&](std::vector<Figure>& into, const char* name, const std::function<Figure()>& transfer) {
        reset();
        Figure figure = transfer();
        const QJsonObject stored = sim.dnc();
        if (stored.value("state").toString() != "ended" || stored.value("text").toString().toLatin1() != text) {
            std::fprintf(stderr, "bench_dnc: %s: the simulator holds %d bytes, state \"%s\"\n", name,
                         stored.value("text").toString().size(), qPrintable(stored.value("state").toString()));
            figure = {};
        }
        into.push_back(figure);
    };
    const auto runRaw = [&] { run(raw, "C socket", [&] { return rawLockstep(sim.host(), text); }); };
    const auto runHidden = [&] {
        run(hidden, "dock hidden", [&] { return dockRun(sim.host(), path, text.size(), false); });
    };
    const auto runShown = [&] {
        run(shown, "dock shown", [&] { return dockRun(sim.host(), path, text.size(), true); });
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
    std::printf("  pass by pass, the dock's rate over the C socket's: median hidden %.0f %%, shown %.0f %%\n",
                100 * medianRatio(hidden, raw), 100 * medianRatio(shown, raw));
    const Figure stream = rawStream(sim.host(), text);
    std::printf("  %-34s %8.0f KB/s  (no replies: what the link carries)\n", "raw TCP stream to a sink", stream.bytesPerSecond / 1024);
    const bool failed = std::any_of(raw.begin(), raw.end(), [](const Figure& f) { return f.bytesPerSecond <= 0; })
                        || std::any_of(hidden.begin(), hidden.end(), [](const Figure& f) { return f.bytesPerSecond <= 0; })
                        || std::any_of(shown.begin(), shown.end(), [](const Figure& f) { return f.bytesPerSecond <= 0; });
    return failed ? 1 : 0;
}
