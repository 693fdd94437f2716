#pragma once

// The window's link client: the controller client in blocking mode, which
// also keeps every value of the last point reply. The client copies at most
// the count asked into the caller's array and says nothing of how many came;
// the window needs the block as the controller sent it.

#include "asynchronousclient.h"

#include <QVector>

#include <cstdint>

class ScopeClient : public AsynchronousClient
{
public:
    // Asks `count` samples of a probe. Result as getOscPoint; on 0, `samples`
    // holds every value of the reply in order (fewer or more than asked).
    int32_t fetchPoints(int32_t probe, int count, QVector<int32_t>* samples);
    // Points of the last fetch's reply that the client did not take: a reply
    // holding more than it takes at once, also one too long for its receive
    // buffer. 0 after any other fetch.
    int refusedPoints() const { return refused; }

protected:
    void onRecCmdGetOscPoint(int32_t state, int32_t count, int32_t* values) override;
    void onUnfitReply(const QByteArray& received) override;

private:
    QVector<int32_t> replyPoints;
    int unfitPoints = 0;  // samples of a point reply too long for the receive buffer
    int refused = 0;
    QVector<int32_t> copyArea;  // what getOscPoint copies to; the window reads replyPoints
};
