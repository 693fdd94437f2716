/*
 * Gives the test process a network namespace and an address on its loopback, and derives the
 * controller address from the test's own host().
 */
#include "privatenet.h"

#include <QStringList>

#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testenv.h"

namespace testenv {

bool enterPrivateNetwork(const QString& address)
{
    // A new namespace starts with its loopback down, hence the commands below, whose shell
    // inherits the namespace.
    if (::unshare(CLONE_NEWNET) != 0) {
        std::fprintf(stderr, "enterPrivateNetwork: unshare: %s\n", std::strerror(errno));
        return false;
    }
    const QByteArray command = "ip link set lo up && ip addr add " + address.toLatin1() + "/32 dev lo";
    if (std::system(command.constData()) != 0) {
        std::fprintf(stderr, "enterPrivateNetwork: '%s' failed\n", command.constData());
        return false;
    }
    return true;
}

QString controllerAddress()
{
    const QStringList octets = host().split('.');
    return QStringLiteral("192.168.%1.%2").arg(octets.value(2), octets.value(3));
}

}  // namespace testenv
