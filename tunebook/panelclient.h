#pragma once

// The link client of a parameter table panel (older revision, blocking
// mode) that also tells how a failed request was answered. The client gives
// the same result for a refusal, for a reply it could not read and for a
// reply that never came; only the last means the controller does not answer.

#include "asynchronousclient.h"

#include <QByteArray>

#include <cstdint>

class PanelClient : public AsynchronousClient
{
public:
    using AsynchronousClient::AsynchronousClient;

    // What the last reply that came said against its frame; NoReply when
    // nothing, as after a frame that was taken.
    enum class Failure { NoReply, Refused, Unreadable };

    // Call before a request. A request goes out as one or more frames and
    // ends at the first that fails; failure() then tells whether the last
    // reply that came refused its frame or could not be read (an answer),
    // or no reply came for it (NoReply).
    void expectReply();
    Failure failure() const { return m_failure; }
    // Of a write of `count` values, how many the controller took: writeVars
    // sends them maxWrVar to a frame, in order, and stops at the first frame
    // that fails.
    int valuesTaken(int count) const;

protected:
    // In blocking mode these run inside the caller's request.
    void onReciveCmdRdVar(int32_t type, int32_t* values, int32_t count) override;
    void onReciveCmdWrVar(int32_t state) override;
    void onUnfitReply(const QByteArray& received) override;

private:
    Failure m_failure = Failure::NoReply;
    int m_framesTaken = 0;
};
