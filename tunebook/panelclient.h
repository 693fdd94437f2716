#pragma once

// The link client of a parameter table panel (older revision, blocking
// mode) that also tells whether a failed request was answered. The client
// gives the same result for a refusal and for a reply that never came; only
// the second means the controller does not answer.

#include "asynchronousclient.h"

#include <QByteArray>

#include <cstdint>

class PanelClient : public AsynchronousClient
{
public:
    using AsynchronousClient::AsynchronousClient;

    // Call before a request. A request goes out as one or more frames and
    // ends at the first that fails; refused() then tells whether the last
    // reply that came refused its frame (or could not be read), so the
    // failure was an answer and not a reply that never came.
    void expectReply() { m_refused = false; }
    bool refused() const { return m_refused; }

protected:
    // In blocking mode these run inside the caller's request.
    void onReciveCmdRdVar(int32_t type, int32_t* values, int32_t count) override;
    void onReciveCmdWrVar(int32_t state) override;
    void onReciveCmdUnknown() override;
    void onUnfitReply(const QByteArray& received) override;

private:
    bool m_refused = false;
};
