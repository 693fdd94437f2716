/*
 * Collects stream chunks in one buffer and cuts reply frames from its front. append() takes bytes
 * in any split; next() hands out one frame a call, so a caller repeats it until NeedMore. The byte
 * order of the length field is learnt in frameLength() and kept across frames until reset().
 */
#include "tcpreplygatherer.h"

#include <cstdint>

TcpReplyGatherer::TcpReplyGatherer(int maxReply) : m_maxReply(maxReply) {}

void TcpReplyGatherer::append(const QByteArray& chunk)
{
    m_buffer.append(chunk);
}

void TcpReplyGatherer::append(const char* data, int length)
{
    m_buffer.append(data, length);
}

void TcpReplyGatherer::reset()
{
    m_buffer.clear();
    m_order = Order::Unknown;
}

int TcpReplyGatherer::frameLength()
{
    const auto* b = reinterpret_cast<const uint8_t*>(m_buffer.constData());
    // Needs HeaderSize bytes in the buffer, which next() checks first. Bytes 05 00 read as 5 low
    // first and as 1280 high first.
    const int low = b[4] | (b[5] << 8);
    const int high = (b[4] << 8) | b[5];
    int count = -1;
    switch (m_order) {
    case Order::LowFirst:
        count = fits(low) ? low : -1;
        break;
    case Order::HighFirst:
        count = fits(high) ? high : -1;
        break;
    case Order::Unknown:
        // Both readings fit, so this frame proves nothing and the order stays open.
        if (fits(low) && fits(high)) {
            count = low;
        } else if (fits(low)) {
            count = low;
            m_order = Order::LowFirst;
        } else if (fits(high)) {
            count = high;
            m_order = Order::HighFirst;
        }
        break;
    }
    // The count starts at byte 6, so 6 bytes precede it: a count of 5 makes an 11-byte frame.
    return count < 0 ? -1 : HeaderSize - 1 + count;
}

TcpReplyGatherer::Result TcpReplyGatherer::next(QByteArray& frame)
{
    if (m_buffer.size() < HeaderSize)
        return NeedMore;
    const int length = frameLength();
    if (length < 0) {
        m_buffer.clear();
        return Garbage;
    }
    if (m_buffer.size() < length)
        return NeedMore;
    if (m_buffer.size() == length) {
        // The usual case, one reply per read: handed over without a copy.
        frame = m_buffer;
        m_buffer.clear();
        return FrameReady;
    }
    frame = m_buffer.left(length);
    m_buffer.remove(0, length);
    return FrameReady;
}
