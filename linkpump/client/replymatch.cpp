#include "replymatch.h"

#include "tcpreplygatherer.h"

#include <cstdint>

bool answersRequest(const QByteArray& request, const QByteArray& reply)
{
    const int at = TcpReplyGatherer::HeaderSize;
    if (request.size() <= at || reply.size() <= at)
        return true;
    const uint8_t asked = uint8_t(request[at]);
    const uint8_t code = uint8_t(reply[at]);
    // The one-byte error reply of a request carries its code with the top bit set.
    if (asked < 0x80 && code == (asked | 0x80))
        return true;
    if (code != asked)
        return false;
    // Text transfers answer with their sub-code, list reads with their count.
    if ((asked == 'd' || asked == 'B') && request.size() > at + 1 && reply.size() > at + 1)
        return request[at + 1] == reply[at + 1];
    return true;
}
