#pragma once

#include <QString>

class QHostAddress;
class QUdpSocket;

// Further loopback addresses of a test, and the controller's fixed ports that
// tests on other addresses use at the same time.
namespace testenv {

// The test's address in the n-th next network of 127/8 (127.0.K.N gives
// 127.n.K.N): further addresses of this test executable alone.
QString hostInNet(int n);

// Binds the socket to the address and port without sharing them. Other tests
// bind fixed ports such as 60007 on any address for a moment, which refuses
// such a binding meanwhile: tries again until timeoutMs have passed.
bool bindUnshared(QUdpSocket& socket, const QHostAddress& address, quint16 port, int timeoutMs = 30000);

}  // namespace testenv
