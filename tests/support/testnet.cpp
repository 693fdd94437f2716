/*
 * Derives further loopback addresses from the test's own, and binds UDP sockets to ports that
 * others may hold for a moment.
 */
#include "testnet.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QStringList>
#include <QThread>
#include <QUdpSocket>

#include "testenv.h"

namespace testenv {

QString hostInNet(int n)
{
    const QStringList parts = host().split(QLatin1Char('.'));
    return QStringLiteral("127.%1.%2.%3").arg(parts.value(1).toInt() + n).arg(parts.value(2), parts.value(3));
}

bool bindUnshared(QUdpSocket& socket, const QHostAddress& address, quint16 port, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!socket.bind(address, port, QAbstractSocket::DontShareAddress)) {
        if (deadline.hasExpired()) {
            qWarning("bindUnshared: %s port %u: %s", qPrintable(address.toString()), port,
                     qPrintable(socket.errorString()));
            return false;
        }
        // Puts the socket back into its unconnected state before the next try.
        socket.abort();
        QThread::msleep(20);
    }
    return true;
}

}  // namespace testenv
