#include "panelclient.h"

void PanelClient::onReciveCmdRdVar(int32_t type, int32_t* values, int32_t count)
{
    m_refused = type != 0;
    AsynchronousClient::onReciveCmdRdVar(type, values, count);
}

void PanelClient::onReciveCmdWrVar(int32_t state)
{
    m_refused = state != 0;
    AsynchronousClient::onReciveCmdWrVar(state);
}

void PanelClient::onReciveCmdUnknown()
{
    m_refused = true;
    AsynchronousClient::onReciveCmdUnknown();
}

void PanelClient::onUnfitReply(const QByteArray& received)
{
    m_refused = true;
    AsynchronousClient::onUnfitReply(received);
}
