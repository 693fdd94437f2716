// Feeds arbitrary controller replies to the DNC dock during a drip-feed: the
// dock connects to a socket listening on the protocol port of a loopback
// address and sends a program file; the target, in the same thread, plays
// the controller: it answers each request with the input's bytes up to the
// end of the next reply frame (as the dock's gatherer cuts it), in pieces
// that end at each 0xFF byte, and lets the dock handle each piece before the
// next goes out. When the dock has handled a reply and sends no request, the
// next reply goes out anyway. When the stream is spent the peer closes, and
// the dock ends the transfer at once.
//
// Input byte 0: bit 0 holds the transfer and bit 1 asks it to stop, both
// right after it starts. The rest is the reply stream. The dock is made once
// and connects again for each input. The waits that only pace the wire are
// cut: the dock's send-next delay is 0 and, while the dock runs, the codec's
// 50 ms pause before a request-send-next frame returns at once.

#include "consolefuzz.h"
#include "dnctranswidget.h"
#include "tcpreplygatherer.h"

#include <QAbstractEventDispatcher>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Loopback delivers a piece at once; this only bounds the wait.
constexpr int kArrivalMs = 2000;

DncTransWidget* g_dock;
int g_listener = -1;
thread_local bool t_noPause = false;

// Runs the dock until it has handled all that came and waits for more.
void settle()
{
    QAbstractEventDispatcher* events = QAbstractEventDispatcher::instance();
    while (events->processEvents(QEventLoop::AllEvents)) {
    }
}

bool sameAddress(const sockaddr_in& a, const sockaddr_in& b)
{
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

// The dock's end of the connection whose other end is `peer`: opened
// before it, so below it among the lowest free numbers.
int dockEnd(int peer)
{
    sockaddr_in dock = {};
    socklen_t length = sizeof dock;
    if (::getpeername(peer, reinterpret_cast<sockaddr*>(&dock), &length) != 0)
        return -1;
    for (int fd = peer - 1; fd >= 0; --fd) {
        sockaddr_in local = {};
        length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && sameAddress(local, dock))
            return fd;
    }
    return -1;
}

int queued(int fd)
{
    int count = 0;
    return ::ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
}

// Sends a piece and waits until it is readable at the dock's end, which
// nothing reads meanwhile.
bool sendPiece(int peer, int dock, const uint8_t* data, int length)
{
    const int before = queued(dock);
    if (before < 0 || ::send(peer, data, size_t(length), MSG_NOSIGNAL) != length)
        return false;
    for (int waited = 0; queued(dock) < before + length; ++waited) {
        if (waited == kArrivalMs)
            return false;
        ::poll(nullptr, 0, 1);
    }
    return true;
}

// Takes the requests the dock sent, so that closing sends no reset.
void drain(int peer)
{
    char request[1024];
    while (::recv(peer, request, sizeof request, MSG_DONTWAIT) > 0) {
    }
}

void serve(int peer, const uint8_t* data, size_t size)
{
    const int dock = dockEnd(peer);
    if (dock < 0)
        return;
    TcpReplyGatherer gather(DncTransWidget::kBufferSize - TcpReplyGatherer::HeaderSize - 1);
    size_t at = 0;
    while (at < size) {
        // One reply: pieces up to each 0xFF byte, the last one up to where
        // the dock's gatherer finds the frame whole or gives the bytes up.
        QByteArray frame;
        bool whole = false;
        while (!whole && at < size) {
            size_t end = at;
            for (;;) {
                const uint8_t b = data[end++];
                gather.append(reinterpret_cast<const char*>(&b), 1);
                whole = gather.next(frame) != TcpReplyGatherer::NeedMore;
                if (b == 0xFF || whole || end == size)
                    break;
            }
            drain(peer);
            if (!sendPiece(peer, dock, data + at, int(end - at)))
                return;
            at = end;
            settle();
        }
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

// The codec pauses before a request-send-next frame with nanosleep; the
// dock's thread skips that pause while an input runs, all else sleeps.
extern "C" int nanosleep(const struct timespec* request, struct timespec* remaining)
{
    if (t_noPause)
        return 0;
    const int error = ::clock_nanosleep(CLOCK_REALTIME, 0, request, remaining);
    if (error == 0)
        return 0;
    errno = error;
    return -1;
}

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
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    t_noPause = true;
    g_dock->on_connect_clicked();
    // The connection waits in the listener's queue once the dock is connected.
    const int peer = g_dock->isConnected() ? ::accept4(g_listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    if (peer >= 0) {
        const int on = 1;
        // Each piece goes out at once, not held for the ack of the last one.
        ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        g_dock->on_send2Cnc_clicked();
        if (data[0] & 1)
            g_dock->on_holdOn_toggled(true);
        if (data[0] & 2)
            g_dock->on_Stop_clicked();
        settle();
        serve(peer, data + 1, size - 1);
        drain(peer);
        ::shutdown(peer, SHUT_WR);
        QAbstractEventDispatcher* events = QAbstractEventDispatcher::instance();
        while (g_dock->isConnected())
            events->processEvents(QEventLoop::WaitForMoreEvents);
        ::close(peer);
    }
    if (data[0] & 1)
        g_dock->on_holdOn_toggled(false);
    settle();
    t_noPause = false;
    return 0;
}
