// Feeds arbitrary controller replies to the DNC dock during a drip-feed: the
// dock connects to a peer thread listening on the protocol port of a
// loopback address and sends a program file; the peer answers each request
// with the input's bytes up to the end of the next reply frame (as the dock's
// gatherer cuts it), in pieces that end at each 0xFF byte. When the dock has
// handled a reply and sends no request, the next reply goes out anyway. When
// the stream is spent the peer closes, and the dock ends the transfer at once.
//
// Input byte 0: bit 0 holds the transfer and bit 1 asks it to stop, both
// right after it starts. The rest is the reply stream. The dock is made once
// and connects again for each input.

#include "consolefuzz.h"
#include "dnctranswidget.h"
#include "tcpreplygatherer.h"

#include <QAbstractEventDispatcher>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace {

// Only a dock that hangs would keep the peer waiting this long.
constexpr int kStallMs = 2000;

DncTransWidget* g_dock;
int g_listener = -1;
// The main thread tells the peer through this pipe that the dock has done
// all it had to do: the token is the count of replies the peer had sent.
int g_idle[2] = {-1, -1};
std::atomic<uint32_t> g_sent{0};

// Waits for a request, or for the dock to go idle after the last reply
// without sending one.
void takeRequest(int fd)
{
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {g_idle[0], POLLIN, 0}};
        if (::poll(p, 2, kStallMs) <= 0)
            return;
        if (p[0].revents) {
            char request[1024];
            ::recv(fd, request, sizeof request, MSG_DONTWAIT);
            return;
        }
        uint32_t token = 0;
        if (::read(g_idle[0], &token, sizeof token) == sizeof token && token == g_sent.load())
            return;
    }
}

void servePeer(const uint8_t* data, size_t size)
{
    // A dock that failed to connect comes no more.
    pollfd p = {g_listener, POLLIN, 0};
    const int fd = ::poll(&p, 1, 1000) > 0 ? ::accept4(g_listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    if (fd >= 0) {
        TcpReplyGatherer gather(DncTransWidget::kBufferSize - TcpReplyGatherer::HeaderSize - 1);
        size_t at = 0;
        while (at < size) {
            takeRequest(fd);
            // One reply: pieces up to each 0xFF byte, the last one up to
            // where the dock's gatherer finds the frame whole or gives the
            // bytes up.
            QByteArray frame;
            size_t end = at;
            bool whole = false;
            while (!whole && end < size) {
                const uint8_t b = data[end++];
                gather.append(reinterpret_cast<const char*>(&b), 1);
                const TcpReplyGatherer::Result r = gather.next(frame);
                whole = r != TcpReplyGatherer::NeedMore;
                if (b != 0xFF && !whole && end < size)
                    continue;
                const int piece = int(end - at);
                if (::send(fd, data + at, size_t(piece), MSG_NOSIGNAL) != piece)
                    end = size;
                at = end;
            }
            at = end;
            g_sent.fetch_add(1);
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
}

// The protocol port on a loopback address of its own: other programs on the
// machine may hold it elsewhere.
QString listenOnProtocolPort()
{
    for (unsigned k = 0; k < 4096; ++k) {
        const uint32_t host = 0x7FFE0000u | ((uint32_t(::getpid()) + k) & 0xFFFFu);
        if ((host & 0xFF) == 0 || (host & 0xFF) == 0xFF)
            continue;
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(DncTransWidget::kPort);
        a.sin_addr.s_addr = htonl(host);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 4) == 0) {
            g_listener = fd;
            char text[INET_ADDRSTRLEN];
            ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
            return QString::fromLatin1(text);
        }
        ::close(fd);
    }
    ::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    consolefuzz::application(argc, argv);
    const QString folder = consolefuzz::programFolder();
    // A program of four blocks.
    const QString program = folder + QStringLiteral("/O1000.cnc");
    QFile f(program);
    if (f.open(QIODevice::WriteOnly)) {
        for (int i = 0; i < 100; ++i)
            f.write(QStringLiteral("N%1 G01 X%2\n").arg(i, 4, 10, QLatin1Char('0')).arg(i).toLatin1());
        f.close();
    }
    // Left hidden: the replies are what is fuzzed, not the painting.
    g_dock = new DncTransWidget;
    g_dock->setFilePath(program);
    g_dock->setIp(listenOnProtocolPort());
    g_dock->setSendNextDelay(0);
    if (::pipe2(g_idle, O_CLOEXEC | O_NONBLOCK) != 0)
        ::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    uint32_t stale;
    while (::read(g_idle[0], &stale, sizeof stale) > 0) {
    }
    std::thread peer(servePeer, data + 1, size - 1);
    g_dock->on_connect_clicked();
    if (g_dock->isConnected()) {
        g_dock->on_send2Cnc_clicked();
        if (data[0] & 1)
            g_dock->on_holdOn_toggled(true);
        if (data[0] & 2)
            g_dock->on_Stop_clicked();
        QAbstractEventDispatcher* events = QAbstractEventDispatcher::instance();
        while (g_dock->isConnected()) {
            // Everything sent before this load is readable before the pass.
            const uint32_t sent = g_sent.load();
            if (events->processEvents(QEventLoop::AllEvents))
                continue;
            if (::write(g_idle[1], &sent, sizeof sent) != sizeof sent)
                ::abort();
            events->processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
    peer.join();
    if (data[0] & 1)
        g_dock->on_holdOn_toggled(false);
    QCoreApplication::processEvents();
    return 0;
}
