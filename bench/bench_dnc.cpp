// DNC throughput: an NC program drip-fed by the DNC dock to the simulator
// (no memory limit), beside raw TCP transfers of the same file to the same
// host in the same run:
//   - raw lockstep: the same request frames on a blocking socket, each
//     followed by its reply (the floor for any request-reply client);
//   - raw stream: the file's bytes written to a sink on the same address.
//
//   bench_dnc [megabytes, default 5]
// The simulator runs on env CNC_TEST_HOST (default 127.0.0.2). Run it pinned
// (taskset -c N bench_dnc) for figures that do not measure CPU wake-ups.

#include "cncsim.h"
#include "cpuclock.h"
#include "dnctranswidget.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace {

constexpr int kBlock = 400;
constexpr quint16 kSinkPort = 60051;
const QString kDone = QStringLiteral("命令:FileTranEnd  状态:传输完成 ");

struct Figure {
    double bytesPerSecond = 0;
    double cpuMicrosPerBlock = 0;
};

void print(const char* name, const Figure& f, double reference)
{
    std::printf("  %-34s %8.0f KB/s  %6.1f us CPU/block", name, f.bytesPerSecond / 1024, f.cpuMicrosPerBlock);
    if (reference > 0)
        std::printf("  (%.0f %% of raw lockstep)", 100.0 * f.bytesPerSecond / reference);
    std::printf("\n");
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
    if (shown)
        dock.show();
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

bool exchange(QTcpSocket& socket, const QByteArray& frame)
{
    socket.write(frame);
    socket.flush();
    QByteArray reply;
    while (reply.size() < 7 || reply.size() < 6 + (uchar(reply[4]) | uchar(reply[5]) << 8)) {
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(5000))
            return false;
        reply += socket.readAll();
    }
    return true;
}

// The same frames as the dock sends, each waiting for its reply.
Figure rawLockstep(const QString& host, const QByteArray& text)
{
    QTcpSocket socket;
    socket.connectToHost(host, CncSim::protocolPort);
    if (!socket.waitForConnected(3000))
        return {};
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    const double cpu = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    bool ok = exchange(socket, tcpFrame(QByteArray("d\x01\x01\x01", 4) + "DNC"))
              && exchange(socket, tcpFrame(QByteArray("d\x03", 2) + text.left(kBlock)))
              && exchange(socket, tcpFrame(QByteArray("f\x04\x01", 3) + "DNC"));
    for (int at = kBlock; ok && at < text.size(); at += kBlock)
        ok = exchange(socket, tcpFrame(QByteArray("d\x02", 2) + text.mid(at, kBlock)));
    ok = ok && exchange(socket, tcpFrame(QByteArray("d\x04", 2)));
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
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int megabytes = argc > 1 ? qMax(1, atoi(argv[1])) : 5;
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

    std::printf("DNC transfer of %d MB (%d blocks of %d bytes) to cncsim on %s, no memory limit\n", megabytes,
                int((text.size() + kBlock - 1) / kBlock), kBlock, qPrintable(sim.host()));
    // Each run starts on an idle controller.
    auto reset = [&sim] { sim.control({{"cmd", "reset"}, {"channel", 1}}); };
    reset();
    const Figure lockstep = rawLockstep(sim.host(), text);
    print("raw TCP lockstep, same frames", lockstep, 0);
    reset();
    const Figure hidden = dockRun(sim.host(), path, text.size(), false);
    print("DNC dock, hidden", hidden, lockstep.bytesPerSecond);
    reset();
    const Figure shown = dockRun(sim.host(), path, text.size(), true);
    print("DNC dock, shown (sent view moves)", shown, lockstep.bytesPerSecond);
    reset();
    const Figure lockstep2 = rawLockstep(sim.host(), text);
    print("raw TCP lockstep, again", lockstep2, 0);
    const Figure stream = rawStream(sim.host(), text);
    std::printf("  %-34s %8.0f KB/s  (no replies: what the link carries)\n", "raw TCP stream to a sink", stream.bytesPerSecond / 1024);
    return 0;
}
