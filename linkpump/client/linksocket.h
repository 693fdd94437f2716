#pragma once

// The client's TCP link: a plain socket descriptor with bounded waits. It
// has no thread affinity and no event loop; the client serialises its use
// (the caller holding the client's mutex in blocking mode, the worker
// thread alone in asynchronous mode).

#include <QByteArray>
#include <QString>

class LinkSocket
{
public:
    LinkSocket() = default;
    ~LinkSocket();
    LinkSocket(const LinkSocket&) = delete;
    LinkSocket& operator=(const LinkSocket&) = delete;

    // Resolves the host, connects within timeoutMs, sets low delay and
    // keep-alive. Closes a previous connection first.
    bool connectTo(const QString& host, quint16 port, int timeoutMs);
    // Closes the connection and opens a fresh one to the address of the last
    // connectTo; false (and closed) when that fails or there is no such
    // address.
    bool reconnect(int timeoutMs);
    void close();
    // Takes over a connected stream socket (a transport set up elsewhere,
    // e.g. one end of a socket pair); closes a previous connection first.
    void adopt(int fd);
    bool isOpen() const { return m_fd >= 0; }
    // Open and the peer has not closed or reset it (checked without waiting).
    bool isConnected();
    // Reads and drops whatever is waiting.
    void discardPending();
    bool write(const QByteArray& data);
    int bytesAvailable() const;
    // True as soon as bytes are waiting, false after timeoutMs or when the
    // peer closed the connection (then the socket is closed).
    bool waitReadable(int timeoutMs);
    QByteArray readAll();
    QString errorString() const { return m_error; }

    // The program is going away: every wait of every socket (connection,
    // room to write, a reply) ends at once as if its time had run out, and
    // so does every later one.
    static void abandonWaits();
    static bool waitsAbandoned();

private:
    void fail(int err);
    bool connectPeer(int timeoutMs);
    // poll() on the socket for `events` up to timeoutMs, looking at
    // waitsAbandoned() now and then: its result (0 for a wait abandoned).
    int pollFor(short events, int timeoutMs);

    int m_fd = -1;
    // IPv4 address and port of the last connectTo, host byte order.
    quint32 m_peerAddress = 0;
    quint16 m_peerPort = 0;
    bool m_hasPeer = false;
    QString m_error = QStringLiteral("Unknown error");
};
