/*
 * Makes a port that stays silent by filling its accept queue and accepting nothing. open() keeps
 * both the listener and the filling connection as members, since closing either would free the
 * queue; the destructor closes them, also after an open() that failed halfway.
 */
#include "silentport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QThread>

namespace testenv {

SilentPort::~SilentPort()
{
    if (m_filler >= 0)
        ::close(m_filler);
    if (m_listener >= 0)
        ::close(m_listener);
}

bool SilentPort::open(const QString& host, quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // inet_pton takes a dotted IPv4 address only: for a host name it fails here, before a socket
    // is made.
    if (inet_pton(AF_INET, host.toLatin1().constData(), &address.sin_addr) != 1)
        return false;
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(m_listener, 0) != 0)
        return false;
    m_filler = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_filler < 0 || ::connect(m_filler, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return false;
    // The filler's handshake completes at once on loopback; the queue is full.
    QThread::msleep(50);
    return true;
}

}  // namespace testenv
