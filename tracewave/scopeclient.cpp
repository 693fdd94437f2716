#include "scopeclient.h"

int32_t ScopeClient::fetchPoints(int32_t probe, int count, QVector<int32_t>* samples)
{
    replyPoints.clear();
    if (copyArea.size() < count)
        copyArea.resize(count);
    const int32_t result = getOscPoint(probe, copyArea.data(), count);
    // Points that came and still failed the fetch are more than the client
    // takes.
    refused = result == 0 ? 0 : replyPoints.size();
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
