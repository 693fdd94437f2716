/*
 * Notes the outcome of each reply before handing it on to AsynchronousClient, so a caller can ask
 * afterwards why a request failed.
 */
#include "panelclient.h"

#include <algorithm>

void PanelClient::expectReply()
{
    m_failure = Failure::NoReply;
    m_framesTaken = 0;
}

int PanelClient::valuesTaken(int count) const
{
    // The last frame may be partly filled: with 10 values to a frame, 3 frames for 25 values give
    // 25, not 30.
    return std::min(count, m_framesTaken * int(maxWrVar));
}

void PanelClient::onReciveCmdRdVar(int32_t type, int32_t* values, int32_t count)
{
    m_failure = type != 0 ? Failure::Refused : Failure::NoReply;
    AsynchronousClient::onReciveCmdRdVar(type, values, count);
}

void PanelClient::onReciveCmdWrVar(int32_t state)
{
    m_failure = state != 0 ? Failure::Refused : Failure::NoReply;
    if (state == 0)
        ++m_framesTaken;
    AsynchronousClient::onReciveCmdWrVar(state);
}

void PanelClient::onUnfitReply(const QByteArray& received)
{
    m_failure = Failure::Unreadable;
    AsynchronousClient::onUnfitReply(received);
}
