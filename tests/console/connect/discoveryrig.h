#pragma once

// Discovery on loopback only: the simulator answers on the test's address,
// the console searches from a second loopback address (the same port 60007
// cannot be bound twice on one address), and nothing goes to the broadcast
// address.

#include "testenv.h"
#include "udpsearchcncengine.h"

#include <QHostAddress>

namespace discoveryrig {

// The test's address with 128 added to its last part: tests take addresses
// from 10 upward, far below that.
inline QString consoleAddress()
{
    const quint32 ip = QHostAddress(testenv::host()).toIPv4Address();
    return QHostAddress((ip & 0xFFFFFF00u) | (((ip & 0xFFu) + 128u) & 0xFFu)).toString();
}

inline void keepOnLoopback()
{
    UdpSearchCncEngine::setNetworkOverride(testenv::host(), {consoleAddress()});
}

}  // namespace discoveryrig
