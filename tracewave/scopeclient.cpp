#include "scopeclient.h"

int32_t ScopeClient::fetchPoints(int32_t probe, int count, QVector<int32_t>* samples)
{
    replyPoints.clear();
    unfitPoints = 0;
    if (copyArea.size() < count)
        copyArea.resize(count);
    const int32_t result = getOscPoint(probe, copyArea.data(), count);
    // Points that came and still failed the fetch are more than the client
    // takes: those of a reply it read, or of one too long to read.
    refused = 0;
    if (result != 0)
        refused = unfitPoints ? unfitPoints : replyPoints.size();
    if (result == 0 && samples)
        *samples = replyPoints;
    return result;
}

void ScopeClient::onRecCmdGetOscPoint(int32_t state, int32_t count, int32_t* values)
{
    AsynchronousClient::onRecCmdGetOscPoint(state, count, values);
    // Kept as the client takes them: the client decides by them whether the
    // fetch succeeded.
    if (state == 1 && values && count >= 1)
        replyPoints = QVector<int32_t>(values, values + count);
}

void ScopeClient::onUnfitReply(const QByteArray& received)
{
    // From 123 samples a point reply passes the receive buffer. Its count
    // byte is read unsigned here (the codec reads it signed, negative from
    // 128) and must agree with the length in the header: unit id, code,
    // sub-code, state and count byte, then the samples.
    const int at = TcpReplyGatherer::HeaderSize;
    if (received.size() < at + 4)
        return;
    const auto* b = reinterpret_cast<const uint8_t*>(received.constData());
    if (b[at] != 'i' || b[at + 1] != 3 || b[at + 2] != 1)
        return;
    const int count = b[at + 3];
    const int announced = 5 + 4 * count;
    if ((b[4] | b[5] << 8) == announced || (b[4] << 8 | b[5]) == announced)
        unfitPoints = count;
}
