/*
 * Gives the client's TCP link its behaviour on one non-blocking IPv4 descriptor. Connecting and
 * writing hand their waiting to pollFor, as does waitReadable, so one process-wide flag can end
 * those waits early. connectTo stores the peer's address, which reconnect uses again without
 * another name lookup. Errors found on the socket leave a text in m_error and close the
 * descriptor, so a caller tells a mere timeout of waitReadable from a lost connection by whether
 * the socket is still open.
 */
#include "linksocket.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

// The C library's connect under its second name: a library that links this
// code may export a plain function called connect of its own.
extern "C" int __connect(int fd, const struct sockaddr* address, socklen_t length);

namespace {

// How often a wait looks whether it was abandoned.
constexpr int AbandonCheckMs = 50;

// Shared by all sockets and atomic, since one thread can set it while another waits in pollFor.
// Nothing here sets it back to false.
std::atomic<bool> abandoned{false};

QString errorText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

}  // namespace

void LinkSocket::abandonWaits()
{
    abandoned = true;
}

bool LinkSocket::waitsAbandoned()
{
    return abandoned;
}

// Waits in slices of at most AbandonCheckMs and works out the remaining time anew for each: a
// timeout of 120 ms polls for about 50, 50 and 20 ms. A timeout of zero or less returns 0 without
// polling. Errors and hang-ups also count as a result above 0, so callers must still find out what
// happened.
int LinkSocket::pollFor(short events, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (abandoned)
            return 0;
        const int left = timeoutMs - int(clock.elapsed());
        if (left <= 0)
            return 0;
        pollfd p{m_fd, events, 0};
        const int n = ::poll(&p, 1, std::min(left, AbandonCheckMs));
        // A signal cut the poll short. The clock keeps running, so repeated signals do not
        // lengthen the wait.
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means only that this slice ran out, so the loop goes on to check the flag and the
        // time left.
        if (n != 0)
            return n;
    }
}

LinkSocket::~LinkSocket()
{
    close();
}

// The text is made before close(), whose system calls may change errno.
void LinkSocket::fail(int err)
{
    m_error = errorText(err);
    close();
}

bool LinkSocket::connectTo(const QString& host, quint16 port, int timeoutMs)
{
    close();
    // Forgotten before the lookup, so that a host that cannot be resolved does not leave
    // reconnect() going to the previous one.
    m_hasPeer = false;
    QHostAddress address;
    if (!address.setAddress(host)) {
        const QHostInfo info = QHostInfo::fromName(host);
        for (const QHostAddress& a : info.addresses()) {
            // The socket is made for AF_INET, so the first IPv4 address is taken and IPv6 results
            // are passed over.
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                address = a;
                break;
            }
        }
        if (address.isNull()) {
            m_error = QStringLiteral("Host not found");
            return false;
        }
    }
    if (address.protocol() != QAbstractSocket::IPv4Protocol) {
        m_error = QStringLiteral("Unsupported address");
        return false;
    }
    m_peerAddress = address.toIPv4Address();
    m_peerPort = port;
    // Set before the attempt, so reconnect() can try this address again even when the first
    // connection fails.
    m_hasPeer = true;
    return connectPeer(timeoutMs);
}

bool LinkSocket::reconnect(int timeoutMs)
{
    close();
    if (!m_hasPeer) {
        m_error = QStringLiteral("No address to connect to");
        return false;
    }
    return connectPeer(timeoutMs);
}

// Expects m_fd to be closed already, as both callers see to; an open descriptor would be
// overwritten and lost.
bool LinkSocket::connectPeer(int timeoutMs)
{
    // Non-blocking, so that connecting reports EINPROGRESS at once and the waiting is done by
    // pollFor, where it can be timed and abandoned.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0) {
        m_error = errorText(errno);
        return false;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(m_peerPort);
    sa.sin_addr.s_addr = htonl(m_peerAddress);
    if (__connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (errno != EINPROGRESS) {
            fail(errno);
            return false;
        }
        const int n = pollFor(POLLOUT, timeoutMs);
        if (n <= 0) {
            fail(n == 0 ? ETIMEDOUT : errno);
            return false;
        }
        // Becoming writable means only that the attempt is over. SO_ERROR holds its outcome, for
        // example ECONNREFUSED when nothing listens on the port.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            fail(err);
            return false;
        }
    }
    const int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(m_fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    // Back to the initial text, so an earlier failure is not reported for the new connection.
    m_error = QStringLiteral("Unknown error");
    return true;
}

// The descriptor belongs to this object from here on and is closed with it. No address is known
// for it, so reconnect() fails until connectTo has stored one.
void LinkSocket::adopt(int fd)
{
    close();
    m_hasPeer = false;
    m_fd = fd;
    m_error = QStringLiteral("Unknown error");
}

// Does nothing on a closed socket and leaves m_error alone, so callers may set the text before or
// after it.
void LinkSocket::close()
{
    if (m_fd < 0)
        return;
    ::shutdown(m_fd, SHUT_RDWR);
    ::close(m_fd);
    m_fd = -1;
}

bool LinkSocket::isConnected()
{
    if (m_fd < 0)
        return false;
    // Only POLLRDHUP has to be asked for; poll reports POLLHUP and POLLERR unasked.
    pollfd p{m_fd, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
        // Bytes of a last reply may still wait in front of the close.
        if (!(p.revents & (POLLHUP | POLLERR)) && bytesAvailable() > 0)
            return true;
        m_error = QStringLiteral("The remote host closed the connection");
        close();
        return false;
    }
    return true;
}

void LinkSocket::discardPending()
{
    if (m_fd < 0)
        return;
    char buf[512];
    for (;;) {
        // MSG_DONTWAIT keeps this from blocking even on an adopted descriptor that is in blocking
        // mode.
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            continue;
        if (n == 0) {
            m_error = QStringLiteral("The remote host closed the connection");
            close();
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            fail(errno);
        }
        return;
    }
}

// Sends the whole array, however many pieces the system takes it in; an empty array succeeds
// without a send. The 1000 ms limit applies to each wait for room, not to the whole transfer.
bool LinkSocket::write(const QByteArray& data)
{
    if (m_fd < 0)
        return false;
    const char* p = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE that
        // could end the process.
        const ssize_t n = ::send(m_fd, p, size_t(left), MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            left -= n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (pollFor(POLLOUT, 1000) > 0)
                continue;
            // Part of the data may have gone out already, so the connection is closed rather than
            // left in the middle of a request.
            fail(ETIMEDOUT);
            return false;
        }
        fail(n < 0 ? errno : EPIPE);
        return false;
    }
    return true;
}

int LinkSocket::bytesAvailable() const
{
    if (m_fd < 0)
        return 0;
    int n = 0;
    if (::ioctl(m_fd, FIONREAD, &n) != 0)
        return 0;
    return n;
}

// After a timeout the socket stays open; when the peer has closed, it is closed here. Both return
// false.
bool LinkSocket::waitReadable(int timeoutMs)
{
    if (m_fd < 0)
        return false;
    if (bytesAvailable() > 0)
        return true;
    if (pollFor(POLLIN, timeoutMs) <= 0)
        return false;
    if (bytesAvailable() > 0)
        return true;
    // Readable without bytes: the peer closed or reset the connection.
    m_error = QStringLiteral("The remote host closed the connection");
    close();
    return false;
}

// Takes what has arrived without waiting for more. Bytes read ahead of a close or an error are
// still returned, so the result can hold data while the socket is already closed.
QByteArray LinkSocket::readAll()
{
    QByteArray data;
    if (m_fd < 0)
        return data;
    char buf[1024];
    for (;;) {
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            data.append(buf, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0) {
            m_error = QStringLiteral("The remote host closed the connection");
            close();
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            fail(errno);
        }
        return data;
    }
}
