#include "nudpserver.h"

#include <QHostAddress>
#include <QUdpSocket>

namespace {
constexpr quint16 kDiscoveryPort = 60007;
}

NUdpServer::NUdpServer(QObject* parent) : QObject(parent), NTransmissionServer(parent), m_socket(new QUdpSocket(this))
{
    m_parameters.baudOrPort = kDiscoveryPort;
    m_socket->bind(QHostAddress::Any, kDiscoveryPort, QAbstractSocket::ShareAddress);
    connect(m_socket, &QIODevice::readyRead, this, &NUdpServer::readyReadDatas);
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

void NUdpServer::bindLocal(const QString& address)
{
    m_socket->close();
    m_socket->bind(QHostAddress(address), quint16(m_parameters.baudOrPort), QAbstractSocket::ShareAddress);
}

void NUdpServer::readyReadDatas()
{
    while (m_socket->hasPendingDatagrams()) {
        QByteArray datagram;
        datagram.resize(int(qMax<qint64>(m_socket->pendingDatagramSize(), 0)));
        const qint64 n = m_socket->readDatagram(datagram.data(), datagram.size());
        if (n < 0)
            break;
        if (n > 0)
            emit reciveDatas(datagram.left(int(n)));
    }
}
