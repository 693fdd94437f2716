#pragma once

#include <QString>

namespace testenv {

// Moves this process into a network namespace of its own with the loopback
// interface up and `address` added to it, so a test can serve and reach an
// address outside 127/8 (a controller's 192.168.x.y) without touching the
// machine's network. Children (sshd, the simulator) inherit it. Call first
// thing in main(), before any thread exists. Needs root.
bool enterPrivateNetwork(const QString& address);

// The controller-range address matching this test's loopback address:
// 127.0.K.N gives 192.168.K.N.
QString controllerAddress();

}  // namespace testenv
