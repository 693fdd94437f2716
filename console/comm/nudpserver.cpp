/*
 * Sends and receives discovery datagrams through one socket on a shared port. write() broadcasts
 * to the fixed port, writeTo() addresses one host on the stored port, and arriving datagrams leave
 * through reciveDatas(). setParameters() changes just the stored record: writeTo() uses the new
 * port at once, the binding follows at the next bindLocal().
 */
#include "nudpserver.h"

#include <QHostAddress>
#include <QUdpSocket>

namespace {
constexpr quint16 kDiscoveryPort = 60007;
}

NUdpServer::NUdpServer(QObject* parent) : QObject(parent), NTransmissionServer(parent)
{
    m_parameters.baudOrPort = kDiscoveryPort;
    m_socket = boundSocket(QHostAddress::Any, kDiscoveryPort);
}

QUdpSocket* NUdpServer::boundSocket(const QHostAddress& address, quint16 port)
{
    auto* socket = new QUdpSocket(this);
    socket->bind(address, port, QAbstractSocket::ShareAddress);
    connect(socket, &QIODevice::readyRead, this, &NUdpServer::readyReadDatas);
    return socket;
}

qint64 NUdpServer::write(const QByteArray& frame)
{
    return m_socket->writeDatagram(frame, QHostAddress::Broadcast, kDiscoveryPort);
}

qint64 NUdpServer::writeTo(const QByteArray& frame, const QString& address)
{
    if (address.isEmpty())
        return write(frame);
    return m_socket->writeDatagram(frame, QHostAddress(address), quint16(m_parameters.baudOrPort));
}

QString NUdpServer::errorString()
{
    return m_socket->errorString();
}

int NUdpServer::state()
{
    return mapState(int(m_socket->state()));
}

int NUdpServer::type()
{
    return ChannelUdp;
}

bool NUdpServer::setParameters(int baudOrPort, const char* nameOrIp)
{
    m_parameters = ChannelParameters::make(baudOrPort, nameOrIp);
    return true;
}

ChannelParameters NUdpServer::parameters()
{
    return m_parameters;
}

// The binding on any address fails while a program holds the port on one
// address without sharing it, and the socket of that attempt then takes no
// other address: rebinding starts from a new socket.
void NUdpServer::bindLocal(const QString& address)
{
    // Cut off first, the old socket can no longer trigger readyReadDatas(), which reads through
    // m_socket. deleteLater() keeps the object alive until the event loop runs, in case the call
    // comes from within one of its own signals.
    m_socket->disconnect(this);
    m_socket->close();
    m_socket->deleteLater();
    m_socket = boundSocket(QHostAddress(address), quint16(m_parameters.baudOrPort));
}

void NUdpServer::readyReadDatas()
{
    while (m_socket->hasPendingDatagrams()) {
        QByteArray datagram;
        // The size is -1 when no datagram is pending; qMax turns that into an empty buffer.
        datagram.resize(int(qMax<qint64>(m_socket->pendingDatagramSize(), 0)));
        const qint64 n = m_socket->readDatagram(datagram.data(), datagram.size());
        if (n < 0)
            break;
        // An empty datagram is read, which takes it off the queue, but is not passed on.
        if (n > 0)
            emit reciveDatas(datagram.left(int(n)));
    }
}
