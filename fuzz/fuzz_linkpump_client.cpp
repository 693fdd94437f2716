// Feeds arbitrary controller replies to the link client where its exchange
// reads them: a blocking request method runs against a peer thread on the
// other end of a socket pair, and each reply it waits for comes from the
// input.
//
// Input byte 0 picks the request method (bits 0-4) and its count or
// selector (bits 5-7); bytes 1-2 are an argument. The rest is the reply
// stream. The peer answers each request with the stream's bytes up to the
// end of the next reply frame that answers it (as the client's gatherer
// would cut it and the client would take it), in pieces that end at each
// 0xFF byte; when the stream is spent it closes its end, so a method that
// wants more replies fails at once instead of waiting.
// Built for both client revisions.

#include "asynchronousclient.h"
#include "replymatch.h"
#include "tcpreplygatherer.h"

#include <QCoreApplication>
#include <QtGlobal>

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

volatile uint32_t sink;

void touch(const int32_t* values, int count)
{
    uint32_t sum = 0;
    for (int i = 0; i < count; ++i)
        sum += uint32_t(values[i]);
    sink = sink + sum;
}

// Reads one request, then sends the next reply's bytes; closes when done.
void servePeer(int fd, const uint8_t* data, size_t size)
{
    TcpReplyGatherer gather(AsynchronousClient::BufferSize - 1 - TcpReplyGatherer::HeaderSize);
    size_t at = 0;
    char buffer[600];
    while (at < size) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        const QByteArray request(buffer, int(got));
        // Send until the client's gatherer, which sees the same bytes, has a
        // whole frame that answers the request or gives the bytes up; a frame
        // that answers another request leaves the client waiting for more.
        QByteArray frame;
        bool done = false;
        while (!done && at < size) {
            size_t end = at;
            while (end < size && data[end] != 0xFF)
                ++end;
            end = end < size ? end + 1 : end;
            const int piece = int(end - at);
            if (::send(fd, data + at, size_t(piece), MSG_NOSIGNAL) != piece) {
                at = size;
                break;
            }
            gather.append(reinterpret_cast<const char*>(data + at), piece);
            at = end;
            TcpReplyGatherer::Result r;
            while ((r = gather.next(frame)) == TcpReplyGatherer::FrameReady)
                done = done || answersRequest(request, frame);
            if (r == TcpReplyGatherer::Garbage)
                done = true;
        }
        // The client drops what is left over before its next request.
        gather.discard();
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

// The peer thread, kept for the whole run: each input hands it one end of
// a fresh socket pair and the reply stream, and waits until it has closed
// that end.
class Peer
{
public:
    Peer()
    {
        std::thread(&Peer::loop, this).detach();
    }
    void serve(int fd, const uint8_t* data, size_t size)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fd = fd;
        m_data = data;
        m_size = size;
        m_busy = true;
        m_wake.notify_all();
    }
    void finish()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait(lock, [this] { return !m_busy; });
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_busy; });
            lock.unlock();
            servePeer(m_fd, m_data, m_size);
            lock.lock();
            m_busy = false;
            m_wake.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_fd = -1;
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
    bool m_busy = false;
};

class FuzzClient : public AsynchronousClient
{
public:
    void attach(int fd) { tcpSocket.adopt(fd); }
};

void runMethod(FuzzClient& c, uint8_t pick, int32_t arg)
{
    const int n = 1 + (pick >> 5) * 9;  // 1 to 64
    int32_t addrs[64];
    int32_t values[64];
    for (int i = 0; i < n; ++i)
        addrs[i] = arg + i * 3;
    int32_t out1 = 0, out2 = 0, out3 = 0;
    switch (pick & 0x1F) {
    case 0:
        c.readVars(addrs, n, values);
        touch(values, n);
        break;
    case 1:
        c.writeVars(addrs, n, values);
        break;
    case 2:
        c.readBits(1 + pick % 99, AsynchronousClient::BitType((pick >> 5) % 7), addrs, n, values);
        touch(values, n);
        break;
    case 3:
        c.getOscPoint(arg, values, n);
        touch(values, n);
        break;
    case 4:
        c.CheckTcpWdt();
        break;
    case 5:
        c.setOscAxis(1, arg & 7, arg >> 3);
        break;
    case 6:
        c.reset(1 + arg % 99);
        break;
    case 7:
        c.cycStart(1, "O1000");
        break;
    case 8:
        c.setTransFileType(1, 1, "O1000", (pick >> 5) & 1);
        break;
    case 9:
        c.setOscTransEn(arg & 1);
        break;
#if ASYNC_CLIENT_NEWEST
    case 10:
        c.readCountVars(arg, n, values);
        touch(values, n);
        break;
    case 11: {
        static char text[AsynchronousClient::OutTextMax];
        c.getCncFileInf(pick >> 7, 1, QStringLiteral("O1000"), text);
        sink = sink + uint32_t(strnlen(text, sizeof text));
        break;
    }
    case 12:
        c.alarmRead(1, &out1, &out2, &out3);
        break;
    case 13:
        c.getAxesCoord(1, arg & 3, 0, 0, n, values);
        touch(values, n);
        break;
    case 14:
        c.homeAxesIsEnd(1, arg, arg >> 8, &out1, &out2);
        break;
    case 15: {
        static char text[AsynchronousClient::OutTextMax];
        c.getCurErrString(1, pick >> 5, text);
        sink = sink + uint32_t(strnlen(text, sizeof text));
        break;
    }
    case 16:
        c.jogMotionP_AxesIsStop(1, arg, arg >> 8, 0, &out1, &out2);
        break;
    case 17:
        c.busGetSlvNum(&out1);
        break;
    case 18:
        c.getIbits(1, addrs, n % 33, &out1, &out2);
        break;
    case 19:
        c.binFileReadOpen(0, 1, QStringLiteral("a.bin"));
        c.binFileRead();
        break;
#endif
    default:
        c.readVars(addrs, 1, values);
        touch(values, 1);
        break;
    }
    sink = sink + uint32_t(out1) + uint32_t(out2) + uint32_t(out3);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication* app = new QCoreApplication(*argc, *argv);
    Q_UNUSED(app)
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return 0;
    const uint8_t pick = data[0];
    const int32_t arg = data[1] | data[2] << 8;
    // Never destroyed: the thread waits on it until the process ends.
    static Peer* const peer = new Peer;
    peer->serve(fds[1], data + 3, size - 3);
    {
        FuzzClient client;
        client.attach(fds[0]);
        runMethod(client, pick, arg);
    }
    peer->finish();
    return 0;
}
