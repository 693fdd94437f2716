#pragma once

// Cuts the byte stream of a TCP connection to the controller into reply
// frames: a 7-byte header whose bytes 4-5 count the bytes after byte 5 (the
// unit id and the reply), then the reply. Controllers write that count in
// either byte order. A reading that cannot be a reply (no reply byte, or a
// reply beyond the caller's buffer) is ignored; where both readings could be
// right, low byte first (the requests' order) holds until a reply has shown
// the controller's order, which then holds until reset(). No widgets, no
// sockets: the console link and the client library both gather with it.

#include <QByteArray>

class TcpReplyGatherer
{
public:
    static constexpr int HeaderSize = 7;

    enum class Order { Unknown, LowFirst, HighFirst };
    enum Result {
        NeedMore,    // a partial frame (or nothing) is held
        FrameReady,  // one whole frame was taken
        Garbage,     // no reading of the length fits a reply: all bytes dropped
    };

    // maxReply: the largest reply (without the header) the caller takes.
    explicit TcpReplyGatherer(int maxReply);

    void append(const QByteArray& chunk);
    void append(const char* data, int length);
    // Takes the next whole frame, header included, into `frame`.
    Result next(QByteArray& frame);

    // Bytes of a frame still incomplete.
    bool hasPartial() const { return !m_buffer.isEmpty(); }
    // Drops the held bytes; the learnt byte order stays.
    void discard() { m_buffer.clear(); }
    // A new connection: held bytes and the learnt byte order go.
    void reset();
    Order order() const { return m_order; }

private:
    // The frame length the header gives, or -1 when it cannot be a reply.
    int frameLength();
    bool fits(int count) const { return count >= 2 && count <= m_maxReply + 1; }

    QByteArray m_buffer;
    int m_maxReply;
    Order m_order = Order::Unknown;
};
