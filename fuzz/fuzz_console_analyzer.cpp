// Feeds arbitrary controller replies to the console's main window: a real
// Relaydesk, offscreen, connected over TCP to a peer socket of this process.
// Each input starts a poll (or an MDI transfer of the MDI tab's text) and
// then sends its bytes from the peer; the window's link reads them, cuts and
// unwraps the frames and hands them to its reply analyzer, so the coordinate
// dock, the error banner, the status fields, the variable table, write
// results and the MDI transfer all take what the replies hold.
//
// Input byte 0: bit 0 starts an MDI transfer instead of a poll, bits 1-7 pick
// the variable table's group. The rest is sent in pieces that end at each
// 0xFF byte or frame end, each piece read by the window before the next is
// sent. The
// window is made once; the request machine is reset for each input.

#include "consolefuzz.h"
#include "connectrequest.h"
#include "mdidockwidget.h"
#include "nautocommmachine.h"
#include "ntransmissionmode.h"
#include "relaydesk.h"
#include "tcpreplygatherer.h"
#include "vardisplaytable.h"

#include <QPushButton>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// The largest reply the request machine takes.
constexpr int kMaxReply = 514;

Relaydesk* g_window;
int g_peer = -1;
unsigned g_inputs = 0;

// The requests the window sent are read and dropped.
void drainPeer()
{
    char buf[4096];
    while (::recv(g_peer, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

int listenLoopback(quint16* port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        ::abort();
    *port = ntohs(a.sin_port);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    consolefuzz::application(argc, argv);
    const QString folder = consolefuzz::programFolder();
    // An MDI text of three pieces.
    QFile mdi(folder + QStringLiteral("/MDI.cnc"));
    if (mdi.open(QIODevice::WriteOnly)) {
        for (int i = 0; i < 70; ++i)
            mdi.write(QStringLiteral("G01 X%1 F500\n").arg(i).toLatin1());
        mdi.close();
    }
    g_window = new Relaydesk;
    g_window->show();
    // The first tick lays out the dock and the table.
    g_window->updataSpeedValue();

    quint16 port = 0;
    const int server = listenLoopback(&port);
    g_window->setTransmissionMode(ConnectRequest::Tcp);
    NTransmissionClient* link = g_window->channel();
    link->setParameters(port, "127.0.0.1");
    // Unthrottled: each request goes out when it is made.
    link->setMaxFps(500);
    if (!link->open())
        ::abort();
    g_peer = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(server);
    if (g_peer < 0)
        ::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    NClientAutoCommMachine* machine = g_window->machine();
    machine->resetState();
    g_window->mdi()->endMdiTransfer();
    drainPeer();

    const auto group = VarDisplayTable::VarType((data[0] >> 1) % VarDisplayTable::GroupCount);
    if (g_window->table()->varType() != group)
        g_window->onVarTypeChannged(Relaydesk::VarTablePage, group);
    if (data[0] & 1)
        g_window->mdi()->findChild<QPushButton*>(QStringLiteral("MDIGo"))->click();
    else
        g_window->startPolling();

    // A piece also ends where a reply frame does, as the window's gatherer
    // cuts it: replies one after another arrive as separate reads.
    TcpReplyGatherer shadow(kMaxReply);
    size_t at = 1;
    while (at < size) {
        size_t end = at;
        QByteArray frame;
        while (end < size) {
            const uint8_t b = data[end++];
            shadow.append(reinterpret_cast<const char*>(&b), 1);
            if (b == 0xFF || shadow.next(frame) != TcpReplyGatherer::NeedMore)
                break;
        }
        const ssize_t n = ::send(g_peer, data + at, end - at, MSG_NOSIGNAL);
        if (n != ssize_t(end - at))
            ::abort();
        // Loopback delivers at once; the window reads as its socket's
        // notifier would make it.
        g_window->channel()->readyReadDatas();
        drainPeer();
        at = end;
    }
    // Now and then what the replies changed is laid out and painted, and
    // the window's timers run.
    if (++g_inputs % 64 == 0)
        QCoreApplication::processEvents();
    return 0;
}
